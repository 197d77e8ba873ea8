// The document list of the main window: adding, removing, clicking and opening rows.
#include "ui/MainFrame.h"

#include "platform/Platform.h"
#include "platform/wx/Desktop.h"
#include "platform/wx/Regional.h"
#include "ui/DontShowDialog.h"
#include "ui/Messages.h"

#include <wx/dirdlg.h>
#include <wx/file.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "run/Folders.h"
#include "run/SigningRun.h"

#include <algorithm>
#include <set>

wxString TargetNameFor(const wxString& fileName) {
    return wxString::FromUTF8(Tarvik::run::TargetNameFor(fileName.utf8_string()));
}

bool AllPdf(const wxArrayString& paths) {
    for (const wxString& p : paths)
        if (!Tarvik::run::HasPdfExtension(p.utf8_string())) return false;
    return true;
}

wxString FormatFileSize(const wxString& path) {
    wxFile file;
    wxLogNull quiet;  // an unreadable file is an empty size, not an error box
    if (!file.Open(path, wxFile::read)) return wxString();
    const wxFileOffset length = file.Length();
    const unsigned long long size = length < 0 ? 0 : static_cast<unsigned long long>(length);
    if (size < 1024) return wxString::Format("%llu B", size);
    // One German form throughout the window: "11,9 KB", whatever the user's number format.
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(size) / 1024.0;
    size_t unit = 0;
    // Decided after rounding, so that no "1024,0 KB" appears.
    while (value >= 1023.95 && unit + 1 < sizeof units / sizeof *units) {
        value /= 1024.0;
        ++unit;
    }
    wxString number = wxString::FromCDouble(value, 1);
    number.Replace(".", ",");
    return number + " " + units[unit];
}

std::vector<wxString> OwnProgram() {
    // Our desktop entry, the program's name and the program itself: a PDF handed to them
    // would be listed for signing instead of shown.
    return {"quillmark.desktop", "quillmark",
            wxString::FromUTF8(Tarvik::platform::executableDir()) + wxFILE_SEP_PATH + "quillmark"};
}

bool OpenDocument(wxWindow* parent, const wxString& path) {
    const wxString ext = "." + path.AfterLast('.');
    const wxString type = Tarvik::platform::MimeTypeForExtension(path.AfterLast('.'));
    if (type.empty()) {
        ShowWarning(parent, wxString::Format(wxTr("Das Dokument konnte nicht ge\xC3\xB6" "ffnet werden (Endung: %s unbekannt)!"), ext));
        return false;
    }
    const std::vector<wxString> argv = Tarvik::platform::OpenCommandFor(type, path, OwnProgram());
    if (argv.empty()) {
        if (!Tarvik::platform::OpenCommandFor(type, path).empty())
            ShowWarning(parent, wxTr("Au\xC3\x9F" "er Quillmark ist kein Programm zum Anzeigen von PDF-Dokumenten eingerichtet. "
                                "Bitte einen PDF-Betrachter installieren (z.\xC2\xA0" "B. Evince oder Okular)."));
        else
            ShowWarning(parent, wxString::Format(wxTr("Mit der Endung '%s' ist kein Programm assoziiert"), ext));
        return false;
    }
    if (!Tarvik::platform::StartDetached(argv)) {
        wxLogError("Cannot start %s", argv.front());
        ShowWarning(parent, wxString::Format(wxTr("Das Programm %s konnte nicht gestartet werden."), argv.front()));
        return false;
    }
    return true;
}

namespace {

// Links in the theme's own colour: pure blue is unreadable on a dark theme.
wxColour linkColour() { return wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT); }

// Status colours for the theme: darker shades on a light background, lighter ones on a dark one.
wxColour statusColour(int32_t result, const wxColour& background) {
    if (result == Tarvik::run::kNotReached) return wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    const bool dark = background.GetLuminance() < 0.5;
    if (result == 0) return dark ? wxColour(0x56, 0xD3, 0x64) : wxColour(0x2E, 0x7D, 0x32);
    return dark ? wxColour(0xFF, 0x7B, 0x72) : wxColour(0xC6, 0x28, 0x28);
}

bool editableColumn(int col) {
    return col == CMainFrame::COL_REASON || col == CMainFrame::COL_PLACE || col == CMainFrame::COL_TARGET_NAME ||
           col == CMainFrame::COL_TARGET_DIR;
}

} // namespace

bool CMainFrame::IsListEmpty() const { return m_documents.empty() && m_grid->GetNumberRows() == 0; }

wxString CMainFrame::GetRowTargetPath(int row) const {
    return wxFileName(GetRowTargetFolder(row), GetRowTargetName(row)).GetFullPath();
}

int CMainFrame::Drop(const wxArrayString& paths) {
    wxLogDebug("CMainFrame::Drop");
    if (!vLastRets.empty() && !paths.empty()) {
        if (ShowMessageBox(this, wxTr("Sollen zuerst die erfolgreich signierten Dokumente entfernt werden ?"), wxTr("Frage"), wxYES_NO | wxICON_QUESTION) == wxYES)
            RemoveSignedRows();
    }
    // A folder is never a document, whatever its name ends in.
    bool folder = false;
    for (const wxString& p : paths) folder = folder || wxDirExists(p);
    if (folder) {
        // Dropped folders are listed as the menu's folder entry lists them.
        wxArrayString files;
        int added = 0;
        for (const wxString& p : paths)
            if (wxDirExists(p)) added += AddFolder(p);
            else files.Add(p);
        return files.empty() ? added : added + Drop(files);
    }
    if (!AllPdf(paths)) {
        ShowWarning(this, wxTr("Es k\xC3\xB6nnen nur pdf Dokumente signiert werden"));
        return 0;
    }
    if (paths.empty()) return 0;
    // A document is listed once: a second row would sign it twice into the same copy.
    std::set<wxString> held;
    for (const wxString& d : m_documents) held.insert(ListedForm(d));
    wxArrayString fresh;
    int known = 0;
    for (const wxString& p : paths) {
        if (held.insert(ListedForm(p)).second) fresh.Add(p);
        else ++known;
    }
    if (known > 0)
        ShowTip(known == 1 ? wxTr("Das Dokument ist bereits in der Liste und wurde nicht noch einmal aufgenommen.")
                           : wxString::Format(wxTrn("%d Dokument ist bereits in der Liste und wurde nicht noch einmal "
                                                    "aufgenommen.",
                                                    "%d Dokumente sind bereits in der Liste und wurden nicht noch einmal "
                                                    "aufgenommen.",
                                                    static_cast<unsigned long>(known)),
                                              known));
    if (fresh.empty()) return 0;
    if (m_targetDir->GetValue().empty()) m_targetDir->SetValue(wxFileName(fresh[0]).GetPath(wxPATH_GET_VOLUME));
    for (const wxString& p : fresh) AddRow(p);
    FitColumns();
    UpdateCount();
    return static_cast<int>(fresh.size());
}

wxString CMainFrame::ListedForm(const wxString& path) {
    wxFileName f(path);
    f.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return f.GetFullPath();
}

void CMainFrame::AddRow(const wxString& path) {
    const int row = m_grid->GetNumberRows();
    m_grid->AppendRows(1);
    const wxString name = wxFileName(path).GetFullName();
    m_grid->SetCellValue(row, COL_NAME, name);
    m_grid->SetReadOnly(row, COL_NAME);
    m_grid->SetCellValue(row, COL_SIZE, FormatFileSize(path));
    m_grid->SetReadOnly(row, COL_SIZE);
    m_grid->SetCellValue(row, COL_INSPECT, wxTr("Kontrolle"));
    m_grid->SetCellAlignment(row, COL_INSPECT, wxALIGN_CENTRE, wxALIGN_CENTRE);
    m_grid->SetCellFont(row, COL_INSPECT, m_grid->GetDefaultCellFont().Bold().Underlined());
    m_grid->SetCellTextColour(row, COL_INSPECT, linkColour());
    m_grid->SetReadOnly(row, COL_INSPECT);
    m_grid->SetReadOnly(row, COL_STATUS);
    m_grid->SetCellValue(row, COL_REASON, m_reason->GetValue());
    m_grid->SetCellValue(row, COL_PLACE, m_place->GetValue());
    m_grid->SetCellValue(row, COL_TARGET_NAME, TargetNameFor(name));
    m_grid->SetCellValue(row, COL_TARGET_DIR, m_targetDir->GetValue());
    // Texts are shortened in the middle when the columns share a narrow grid.
    for (int c : {COL_NAME, COL_REASON, COL_PLACE, COL_TARGET_NAME, COL_TARGET_DIR, COL_STATUS, COL_INSPECT, COL_SIZE})
        m_grid->SetCellFitMode(row, c, wxGridFitMode::Ellipsize(wxELLIPSIZE_MIDDLE));
    m_documents.push_back(path);
    m_statusDetail.emplace_back();
    m_signedCopy.emplace_back();
}

void CMainFrame::AddSelectedFiles(const wxArrayString& paths) {
    if (paths.size() > kMaxDialogFiles) {
        ShowWarning(this, wxTr("Es wurden zuviele Dokumente ausgew\xC3\xA4hlt, bitte verwenden sie Menu \"Datei\" -> "
                          "\"Verzeichnis hinzuf\xC3\xBCgen\", oder w\xC3\xA4hlen sie die Dokumente in mehreren "
                          "Schritten aus."));
        return;
    }
    Drop(paths);
}

int CMainFrame::AddFolder(const wxString& folder) {
    int skipped = 0;
    wxArrayString found;
    for (const std::string& p : Tarvik::run::PdfsInFolder(std::string(folder.utf8_str()), {true, true}, &skipped))
        found.Add(wxString::FromUTF8(p));
    if (found.empty()) {
        ShowWarning(this, skipped > 0 ? wxTr("Verzeichnis enth\xC3\xA4lt nur bereits signierte Kopien "
                                                 "(*_signed.pdf), keine zu signierenden PDF Dokumente!")
                                      : wxTr("Verzeichnis enth\xC3\xA4lt keine PDF Dokumente!"));
        return 0;
    }
    const int added = Drop(found);
    if (skipped > 0 && added > 0)
        ShowTip(wxString::Format(wxTrn("%d bereits signierte Kopie (*_signed.pdf) in \xE2\x80\x9E%s\xE2\x80\x9C wurde "
                                       "nicht aufgenommen.",
                                       "%d bereits signierte Kopien (*_signed.pdf) in \xE2\x80\x9E%s\xE2\x80\x9C wurden "
                                       "nicht aufgenommen.",
                                       static_cast<unsigned long>(skipped)),
                                 skipped, folder));
    return added;
}

void CMainFrame::OnAddDocuments(wxCommandEvent&) {
    wxFileDialog dlg(this, wxTr("Zu signierende Datei ausw\xC3\xA4hlen"), m_lastFolder, wxEmptyString,
                     wxTr("pdf Dateien (*.pdf)|*.pdf"), wxFD_OPEN | wxFD_MULTIPLE);
    if (dlg.ShowModal() != wxID_OK) return;
    m_lastFolder = dlg.GetDirectory();
    wxArrayString paths;
    dlg.GetPaths(paths);
    AddSelectedFiles(paths);
}

void CMainFrame::OnAddFolder(wxCommandEvent&) {
    wxDirDialog dlg(this, wxTr("Verzeichnis mit zu signierenden Dokumenten ausw\xC3\xA4hlen"), m_lastFolder);
    if (dlg.ShowModal() != wxID_OK) return;
    m_lastFolder = dlg.GetPath();
    AddFolder(m_lastFolder);
}

void CMainFrame::SetTargetFolder(const wxString& folder) {
    m_targetValue = folder;
    m_targetDir->SetValue(folder);
    for (int r = 0; r < m_grid->GetNumberRows() && !m_documents.empty(); ++r)
        m_grid->SetCellValue(r, COL_TARGET_DIR, folder);
    KeepMarksTrue();
}

void CMainFrame::OnTargetButton(wxCommandEvent&) {
    wxDirDialog dlg(this, wxTr("Zielverzeichnis ausw\xC3\xA4hlen"), m_targetValue, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() == wxID_OK) SetTargetFolder(dlg.GetPath());
}

void CMainFrame::OnGridLeftClick(wxGridEvent& event) {
    if (m_documents.empty()) return;
    const int row = event.GetRow(), col = event.GetCol();
    if (col == COL_INSPECT) {
        MarkInspected(row);
        return;
    }
    if (col == COL_TARGET_NAME) {
        wxLogMessage("OnGridLeftClick: row=%d, vLastRets.size=%d", row, static_cast<int>(vLastRets.size()));
        const wxString copy = GetRowSignedCopy(row);
        if (!copy.empty()) {
            if (wxFileName::FileExists(copy)) {
                OpenDocument(this, copy);
            } else {
                UnmarkRow(row);
                ShowWarning(this, wxString::Format(wxTr("Die signierte Kopie %s ist nicht mehr vorhanden."), copy));
            }
            return;
        }
    }
    event.Skip();
}

void CMainFrame::OnGridRightClick(wxGridEvent& event) {
    m_contextRow = event.GetRow();
    if (m_contextRow >= 0 && m_contextRow < static_cast<int>(m_documents.size())) {
        wxMenu menu;
        menu.Append(ID_INSPECT, wxTr("&Kontrollieren"));
        menu.AppendSeparator();
        menu.Append(ID_REMOVE_ROW, wxTr("&Entfernen"));
        menu.Append(ID_REMOVE_ALL, wxTr("&Alle Entfernen"));
        menu.Append(ID_REMOVE_SIGNED, wxTr("Entfernen aller erfolgreichen &Signaturen"));
        menu.Enable(ID_REMOVE_SIGNED, !vLastRets.empty());
        PopupMenu(&menu);
    }
    event.Skip();
}

void CMainFrame::OnContextMenu(wxCommandEvent& event) { ProcessContextCommand(event.GetId(), m_contextRow); }

void CMainFrame::ProcessContextCommand(int id, int row) {
    m_contextRow = row;
    switch (id) {
    case ID_INSPECT:
        if (m_contextRow != -1) MarkInspected(m_contextRow);
        break;
    case ID_REMOVE_ROW:
        if (m_contextRow != -1) RemoveRow(m_contextRow);
        break;
    case ID_REMOVE_ALL:
        RemoveAllRows();
        break;
    case ID_REMOVE_SIGNED:
        RemoveSignedRows();
        break;
    default:
        break;
    }
}

void CMainFrame::RemoveRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return;
    CDontShowDialog ask(this, wxID_ANY, wxTr("Sicherheitshinweis"));
    const wxString question = wxString::Format(wxTr("Wirklich %s aus Liste entfernen ?"), m_documents[row]);
    if (ask.Ask("/Confirmations/OnRemoveRow", question) != wxID_YES) return;
    wxLogMessage("OnMenuRemoveRow: %d", row);
    m_documents.erase(m_documents.begin() + row);
    m_statusDetail.erase(m_statusDetail.begin() + row);
    m_signedCopy.erase(m_signedCopy.begin() + row);
    if (row < static_cast<int>(vLastRets.size())) vLastRets.erase(vLastRets.begin() + row);
    m_grid->DeleteRows(row, 1);
    m_contextRow = -1;
    FitColumns();
    UpdateCount();
}

void CMainFrame::RemoveAllRows() {
    CDontShowDialog ask(this, wxID_ANY, wxTr("Sicherheitshinweis"));
    if (ask.Ask("/Confirmations/OnRemoveAllRow", wxTr("Wirklich alle Dokumente aus Liste entfernen ?")) != wxID_YES) return;
    if (m_grid->GetNumberRows() > 0) m_grid->DeleteRows(0, m_grid->GetNumberRows());
    m_documents.clear();
    m_statusDetail.clear();
    m_signedCopy.clear();
    vLastRets.clear();
    m_contextRow = -1;
    // The next documents start at the left, not where the last ones were scrolled to.
    m_grid->Scroll(0, 0);
    FitColumns();
    UpdateCount();
}

void CMainFrame::RemoveSignedRows() {
    for (int i = static_cast<int>(vLastRets.size()) - 1; i >= 0; --i) {
        if (vLastRets[i] != 0 || i >= static_cast<int>(m_documents.size())) continue;
        m_grid->DeleteRows(i, 1);
        m_documents.erase(m_documents.begin() + i);
        m_statusDetail.erase(m_statusDetail.begin() + i);
        m_signedCopy.erase(m_signedCopy.begin() + i);
    }
    vLastRets.clear();
    m_contextRow = -1;
    FitColumns();
    UpdateCount();
}

void CMainFrame::MarkInspected(int row) {
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return;
    // Reviewed only when a viewer shows it.
    if (!OpenDocument(this, m_documents[row])) return;
    m_grid->SetCellValue(row, COL_INSPECT, wxTr("kontrolliert"));
    wxFont font = m_grid->GetCellFont(row, COL_INSPECT);
    font.SetWeight(wxFONTWEIGHT_LIGHT);
    m_grid->SetCellFont(row, COL_INSPECT, font);
    m_grid->SetCellTextColour(row, COL_INSPECT, wxColour(128, 128, 128));
    GrowToFit(row, COL_INSPECT);
    m_grid->ForceRefresh();
}

void CMainFrame::MarkRowSigned(int row) {
    if (row < 0 || row >= m_grid->GetNumberRows() || row >= static_cast<int>(m_documents.size())) return;
    m_grid->SetCellFont(row, COL_TARGET_NAME, m_grid->GetDefaultCellFont().Bold().Underlined());
    m_grid->SetCellTextColour(row, COL_TARGET_NAME, linkColour());
    m_grid->ForceRefresh();
    for (int c = 0; c < m_grid->GetNumberCols(); ++c) m_grid->SetReadOnly(row, c, true);
    m_signedCopy[row] = GetRowTargetPath(row);
}

void CMainFrame::UnmarkRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return;
    m_grid->SetCellFont(row, COL_TARGET_NAME, m_grid->GetDefaultCellFont());
    m_grid->SetCellTextColour(row, COL_TARGET_NAME, m_grid->GetDefaultCellTextColour());
    for (int c = 0; c < m_grid->GetNumberCols(); ++c) m_grid->SetReadOnly(row, c, !editableColumn(c));
    m_signedCopy[row].clear();
    m_grid->ForceRefresh();
}

void CMainFrame::ResetRows() {
    HideCellToolTip();
    vLastRets.clear();
    for (int r = 0; r < static_cast<int>(m_documents.size()); ++r) {
        UnmarkRow(r);
        m_grid->SetCellValue(r, COL_STATUS, wxEmptyString);
        m_statusDetail[r].clear();
    }
}

void CMainFrame::SetRowResult(int row, int32_t result, const wxString& detail, const wxString& shown) {
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return;
    wxString text = shown.empty() ? wxString::FromUTF8(Tarvik::run::ResultText(result)) : shown;
    wxString tip = detail;
    const bool copyThere = result == 0 && wxFileName::FileExists(GetRowTargetPath(row));
    if (result == 0 && !copyThere) {
        // Reported signed, but the copy is gone (removed meanwhile): nothing to open.
        text = wxTr("signierte Kopie fehlt");
        tip = wxString::Format(wxTr("Die signierte Kopie %s ist nicht vorhanden."), GetRowTargetPath(row));
    }
    m_grid->SetCellValue(row, COL_STATUS, text);
    GrowToFit(row, COL_STATUS);
    m_grid->SetCellTextColour(row, COL_STATUS, statusColour(copyThere || result != 0 ? result : -1,
                                                            m_grid->GetDefaultCellBackgroundColour()));
    m_statusDetail[row] = tip;
    if (copyThere) {
        MarkRowSigned(row);
    } else {
        UnmarkRow(row);
        // The name of a copy that was not written is no link.
        if (result != 0) m_grid->SetCellTextColour(row, COL_TARGET_NAME, wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    }
}

void CMainFrame::SetRowVerdict(int row, const wxString& status, const wxString& detail, bool good) {
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return;
    m_grid->SetCellValue(row, COL_STATUS, status);
    GrowToFit(row, COL_STATUS);
    // A copy whose check fails is shown like a failure, though it was written.
    m_grid->SetCellTextColour(row, COL_STATUS, statusColour(good ? 0 : -1, m_grid->GetDefaultCellBackgroundColour()));
    if (!detail.empty()) m_statusDetail[row] += "\n" + detail;
}

wxString CMainFrame::GetRowStatusDetail(int row) const {
    return row >= 0 && row < static_cast<int>(m_statusDetail.size()) ? m_statusDetail[row] : wxString();
}

wxString CMainFrame::GetRowSignedCopy(int row) const {
    return row >= 0 && row < static_cast<int>(m_signedCopy.size()) ? m_signedCopy[row] : wxString();
}

wxString CMainFrame::CellToolTip(int row, int col) const {
    if (row < 0 || row >= static_cast<int>(m_documents.size())) return wxString();
    switch (col) {
    case COL_NAME: return m_documents[row];
    case COL_STATUS: return GetRowStatusDetail(row);
    case COL_TARGET_NAME:
        return m_signedCopy[row].empty() ? wxString() : wxString::Format(wxTr("\xC3\x96" "ffnet %s"), m_signedCopy[row]);
    case COL_TARGET_DIR: return GetRowTargetFolder(row);
    default: return wxString();
    }
}

void CMainFrame::OnGridMotion(wxMouseEvent& event) {
    event.Skip();
    const wxPoint pos = m_grid->CalcUnscrolledPosition(event.GetPosition());
    const int row = m_grid->YToRow(pos.y), col = m_grid->XToCol(pos.x);
    if (row == m_tipRow && col == m_tipCol) return;
    // Another cell: the old tip goes first, so GTK never shows one row's text over another.
    HideCellToolTip();
    m_tipRow = row;
    m_tipCol = col;
    const wxString tip = CellToolTip(row, col);
    if (!tip.empty()) m_grid->GetGridWindow()->SetToolTip(tip);
}

void CMainFrame::HideCellToolTip() {
    m_tipRow = m_tipCol = -1;
    if (m_grid->GetGridWindow()->GetToolTip()) m_grid->GetGridWindow()->UnsetToolTip();
}
