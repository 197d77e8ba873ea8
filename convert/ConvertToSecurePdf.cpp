#include "convert/ConvertToSecurePdf.h"

#include "convert/SecurePdf.h"

wxString ConvertToSecurePdf(const wxString& input, int dpi) {
    return wxString::FromUTF8(Tarvik::convert::ConvertToSecurePdf(input.utf8_string(), dpi));
}
