#pragma once
// The workbench's pictures, built into the program.

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace art {
wxIcon AppIcon();       // 32 x 32
wxBitmap Folder();      // 17 x 17
wxBitmap Refresh();     // 16 x 16
wxBitmap Tips();        // 44 x 35
wxBitmap About();       // 215 x 150
} // namespace art
