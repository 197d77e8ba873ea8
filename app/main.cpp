#include "app/Quillmark.h"

#include <csignal>

wxIMPLEMENT_APP_NO_MAIN(CQuillmark);

int main(int argc, char** argv) {
    // A card module whose server goes away or a pinentry that ends is an error to handle, not a
    // signal that kills the run and leaves its temporary copies.
    std::signal(SIGPIPE, SIG_IGN);
    const int rc = wxEntry(argc, argv);
    return secondInstanceFlag() ? 0 : rc;
}
