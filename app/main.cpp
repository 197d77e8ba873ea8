#include "app/Quillmark.h"

wxIMPLEMENT_APP_NO_MAIN(CQuillmark);

int main(int argc, char** argv) {
    const int rc = wxEntry(argc, argv);
    return secondInstanceFlag() ? 0 : rc;
}
