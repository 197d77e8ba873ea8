#include "ui/Art.h"

#include "ui/art/ArtData.h"

#include <wx/image.h>
#include <wx/mstream.h>

namespace art {

namespace {
wxBitmap fromPng(const unsigned char* data, size_t size) {
    // Works also when the start-up has not registered the image handlers.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream in(data, size);
    wxImage img(in, wxBITMAP_TYPE_PNG);
    return img.IsOk() ? wxBitmap(img) : wxBitmap();
}
} // namespace

wxIcon AppIcon() {
    wxIcon icon;
    icon.CopyFromBitmap(fromPng(art_icon_png, sizeof art_icon_png));
    return icon;
}
wxBitmap Folder() { return fromPng(art_folder_png, sizeof art_folder_png); }
wxBitmap Refresh() { return fromPng(art_refresh_png, sizeof art_refresh_png); }
wxBitmap Tips() { return fromPng(art_tips_png, sizeof art_tips_png); }
wxBitmap About() { return fromPng(art_about_png, sizeof art_about_png); }

} // namespace art
