#include "ui/MainFrame.h"

#include "ui/RunSide.h"

#include "run/Folders.h"
#include "platform/Platform.h"
#include "platform/wx/Desktop.h"
#include "platform/wx/Regional.h"
#include "ui/AboutDialog.h"
#include "ui/Art.h"
#include "ui/DontShowDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/Messages.h"

#include <wx/filedlg.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>

#include <dlfcn.h>

wxBEGIN_EVENT_TABLE(CMainFrame, wxFrame)
    EVT_BUTTON(CMainFrame::ID_ADD_DOCUMENTS, CMainFrame::OnAddDocuments)
    EVT_MENU(CMainFrame::ID_MENU_ADD_DOCUMENTS, CMainFrame::OnAddDocuments)
    EVT_BUTTON(CMainFrame::ID_SIGN, CMainFrame::OnBtnSignieren)
    EVT_BUTTON(CMainFrame::ID_REFRESH_TOKENS, CMainFrame::OnRefreshTokens)
    EVT_GRID_CMD_CELL_LEFT_CLICK(CMainFrame::ID_GRID, CMainFrame::OnGridLeftClick)
    EVT_GRID_CMD_CELL_RIGHT_CLICK(CMainFrame::ID_GRID, CMainFrame::OnGridRightClick)
    EVT_GRID_CMD_COL_SIZE(CMainFrame::ID_GRID, CMainFrame::OnGridColSize)
    EVT_GRID_CMD_COL_AUTO_SIZE(CMainFrame::ID_GRID, CMainFrame::OnGridColAutoSize)
    EVT_MENU(CMainFrame::ID_REMOVE_ROW, CMainFrame::OnContextMenu)
    EVT_MENU(CMainFrame::ID_REMOVE_ALL, CMainFrame::OnContextMenu)
    EVT_MENU(CMainFrame::ID_REMOVE_SIGNED, CMainFrame::OnContextMenu)
    EVT_MENU(CMainFrame::ID_INSPECT, CMainFrame::OnContextMenu)
    EVT_MENU(CMainFrame::ID_ABOUT, CMainFrame::OnAbout)
    EVT_MENU(CMainFrame::ID_ADD_FOLDER, CMainFrame::OnAddFolder)
    EVT_MENU(CMainFrame::ID_MANUAL, CMainFrame::OnManual)
    EVT_MENU(CMainFrame::ID_OPTIONS, CMainFrame::OnOptions)
    EVT_MENU(CMainFrame::ID_VERIFY, CMainFrame::OnVerifySignatures)
    EVT_MENU(wxID_EXIT, CMainFrame::OnExit)
    EVT_RADIOBUTTON(CMainFrame::ID_QUALIFIED, CMainFrame::OnRadio)
    EVT_RADIOBUTTON(CMainFrame::ID_ADVANCED, CMainFrame::OnRadio)
    EVT_TEXT(CMainFrame::ID_REASON, CMainFrame::OnReasonChanged)
    EVT_TEXT(CMainFrame::ID_PLACE, CMainFrame::OnPlaceChanged)
    EVT_TEXT(CMainFrame::ID_TARGET_FOLDER, CMainFrame::OnTargetChanged)
    EVT_BUTTON(CMainFrame::ID_TARGET_BUTTON, CMainFrame::OnTargetButton)
    EVT_TIMER(CMainFrame::ID_TIPS_TIMER, CMainFrame::OnTipTimer)
    EVT_CLOSE(CMainFrame::OnClose)
wxEND_EVENT_TABLE()

namespace {

// The activity log: every level, debug included, goes into the file (wxWidgets
// otherwise sends debug messages to the debug output).
class ActivityLog : public wxLogStderr {
public:
    explicit ActivityLog(FILE* file) : wxLogStderr(file) {}

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { DoLogText(msg); }
};

// Drops of files from the desktop.
class FileDropTarget : public wxFileDropTarget {
public:
    explicit FileDropTarget(CMainFrame* frame) : m_frame(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) override {
        m_frame->Drop(paths);
        wxLogDebug("drop");
        return true;
    }

private:
    CMainFrame* m_frame;
};

// Where the card module reads its configuration (the module's own rule).
wxString cardModuleConfigPath() {
    wxString env;
    if (wxGetEnv("QSEALP11_CONF", &env) && !env.empty()) return env;
    wxString base;
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || base.empty()) base = wxGetHomeDir() + "/.config";
    const wxString own = base + "/Tarvik GmbH/qsealp11.conf";
    // Without it, the one installed beside the module (the module lies beside the programs).
    const wxString shipped = wxString::FromUTF8(Tarvik::platform::executableDir()) + "/qsealp11.conf";
    return !wxFileName::FileExists(own) && wxFileName::FileExists(shipped) ? shipped : own;
}

// GTK's own calls, found in the process (wxWidgets has loaded GTK): no GTK headers needed.
template <class F>
F gtkCall(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The GTK widget that takes the focus: a multi-line text's view inside its scrolled window.
void* focusWidgetOf(wxWindow* w) {
    void* widget = w->GetHandle();
    const auto binType = gtkCall<unsigned long (*)()>("gtk_bin_get_type");
    const auto isA = gtkCall<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    const auto child = gtkCall<void* (*)(void*)>("gtk_bin_get_child");
    if (widget && binType && isA && child && isA(widget, binType()))
        if (void* inner = child(widget)) return inner;
    return widget;
}

wxSize screenSize() {
    int w = 0, h = 0;
    wxDisplaySize(&w, &h);
    return wxSize(w, h);
}

} // namespace

void KeepOutOfTabOrder(wxWindow* w) {
    w->DisableFocusFromKeyboard();
    const auto setCanFocus = gtkCall<void (*)(void*, int)>("gtk_widget_set_can_focus");
    if (!setCanFocus) return;
    if (void* outer = w->GetHandle()) setCanFocus(outer, 0);
    if (void* inner = focusWidgetOf(w)) setCanFocus(inner, 0);
}

bool ReachedByTab(wxWindow* w) {
    const auto canFocus = gtkCall<int (*)(void*)>("gtk_widget_get_can_focus");
    void* widget = focusWidgetOf(w);
    return w->AcceptsFocusFromKeyboard() && (!canFocus || !widget || canFocus(widget));
}

CMainFrame::CMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style, const CommandLineValues& start)
    : wxFrame(parent, id, title, pos, size, style), m_tipsTimer(this, ID_TIPS_TIMER), m_forwardTimer(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { AddForwarded(wxArrayString()); }, m_forwardTimer.GetId());
    SetIcon(art::AppIcon());
    SetMinSize(wxSize(800, 540));

    BuildControls();
    BuildMenus();

    SetSize(861, 572);
    // No rows for no documents: an empty list shows no row "1".
    m_grid->CreateGrid(0, kColumns);
    static const char* const headers[] = {N_("Dateiname"),        N_("Dateigr\xC3\xB6\xC3\x9F" "e"),
                                          N_("Kontrollieren"),    N_("Grund der Signatur"),
                                          N_("Ort der Signatur"), N_("Ergebnis"),
                                          N_("Ergebnis-Pfad"),    N_("Status")};
    for (int c = 0; c < kColumns; ++c) m_grid->SetColLabelValue(c, wxTr(headers[c]));
    // The outcome belongs beside the name, where it is seen without scrolling.
    m_grid->SetColPos(COL_STATUS, 1);

    m_grid->SetRowLabelSize(30);
    m_advanced->SetValue(true);
    m_qualified->SetValue(true);
    m_convert->SetValue(true);
    m_signButton->Disable();
    SetTitle(wxString::Format("Quillmark %s", GetFileVersionString()));

    BuildLayout();

    m_count->SetBackgroundColour(m_panel->GetBackgroundColour());
    // What only shows something is no stop for Tab.
    KeepOutOfTabOrder(m_count);
    KeepOutOfTabOrder(m_tipsText);
    m_tipsText->SetBackgroundColour(m_panel->GetBackgroundColour());
    m_grid->SetSelectionMode(wxGrid::wxGridSelectRows);

    OpenActivityLog();
    Tarvik::run::RemoveOldLogs();

    wxConfigBase::Get()->SetRecordDefaults(true);
    RestoreGeometry();
    bool secure = false;
    wxConfigBase::Get()->Read("SecureSign", &secure);
    m_convert->SetValue(secure);

    m_tipsTimer.Start(1);

    RestoreFields();

    for (int c = 0; c < kColumns; ++c) {
        const long w = wxConfigBase::Get()->Read(wxString::Format("/Look/Column%d", c), 0L);
        m_handWidth[c] = w > 0 && w < 4000 ? static_cast<int>(w) : 0;
    }

    SetDropTarget(new FileDropTarget(this));
    m_grid->GetGridWindow()->Bind(wxEVT_MOTION, &CMainFrame::OnGridMotion, this);
    m_grid->GetGridWindow()->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        event.Skip();
        HideCellToolTip();
    });
    // Tab leaves the list for the next control, as everywhere in GTK; the arrow keys move
    // between cells.
    m_grid->Bind(wxEVT_GRID_TABBING, [this](wxGridEvent& event) {
        if (wxWindow* next = NextControlAfterList(!event.ShiftDown())) next->SetFocus();
    });

    FillTokenList();
    UpdateMinSize();

    ApplyStartArguments(start);
}

CMainFrame::~CMainFrame() {
    m_tipsTimer.Stop();
    CloseActivityLog();
}

void CMainFrame::BuildControls() {
    m_panel = new wxPanel(this, wxID_ANY);

    m_grid = new wxGrid(m_panel, ID_GRID);
    // The side boxes keep their labels whole at every size: the grid yields (its columns
    // share whatever width it has).
    m_grid->SetMinSize(wxSize(400, 60));

    m_count = new wxTextCtrl(m_panel, wxID_ANY, "0", wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY | wxBORDER_NONE);
    m_count->SetToolTip(wxTr("Anzahl derzu signierenden Dokumente"));

    m_addButton = new wxButton(m_panel, ID_ADD_DOCUMENTS, wxTr("H&inzuf\xC3\xBCgen"));
    m_addButton->SetToolTip(wxTr("Erm\xC3\xB6glicht das Hinzuf\xC3\xBCgen neuer zu signierender Dokumente"));
    m_targetDir = new wxTextCtrl(m_panel, ID_TARGET_FOLDER, wxEmptyString);
    m_targetDir->SetToolTip(wxTr("Zielpfad in welchen die signierten Dokumente abgelegt werden"));
    m_targetButton = new wxBitmapButton(m_panel, ID_TARGET_BUTTON, art::Folder());
    m_targetButton->SetToolTip(wxTr("Erm\xC3\xB6glicht das Ausw\xC3\xA4hlen eines neuen Zielpfades"));

    m_qualified = new wxRadioButton(m_panel, ID_QUALIFIED, wxTr("&Qualifizierte Signatur"), wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
    m_advanced = new wxRadioButton(m_panel, ID_ADVANCED, wxTr("&Einfache Signatur"));
    m_convert = new wxCheckBox(m_panel, ID_CONVERT, wxTr("pdf in sicheres &Format umwandeln"));
    m_reason = new wxTextCtrl(m_panel, ID_REASON, wxEmptyString);
    m_place = new wxTextCtrl(m_panel, ID_PLACE, wxEmptyString);

    m_tipsText = new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);

    m_tokenChoice = new wxChoice(m_panel, wxID_ANY);
    // No fixed size: as high as GTK draws it, as wide as the card's name and serial number.
    m_refreshButton = new wxBitmapButton(m_panel, ID_REFRESH_TOKENS, art::Refresh());
    m_refreshButton->SetToolTip(wxTr("Kartenliste neu laden"));
    m_cardHint = new wxStaticText(m_panel, wxID_ANY, wxEmptyString);
    m_cardHint->Hide();
    m_signButton = new wxButton(m_panel, ID_SIGN, wxTr("Alle &Signieren"));
}

// GTK moves the focus itself, so the grid's own "leave" (Navigate) does nothing there: the
// neighbour is found among the panel's controls in their order, wrapping at the ends.
wxWindow* CMainFrame::NextControlAfterList(bool forward) const {
    const wxWindowList& children = m_panel->GetChildren();
    std::vector<wxWindow*> order(children.begin(), children.end());
    const auto at = std::find(order.begin(), order.end(), static_cast<wxWindow*>(m_grid));
    if (at == order.end()) return nullptr;
    const size_t n = order.size(), start = static_cast<size_t>(at - order.begin());
    for (size_t step = 1; step < n; ++step) {
        wxWindow* w = order[forward ? (start + step) % n : (start + n - step) % n];
        if (w->IsShown() && w->IsEnabled() && w->AcceptsFocusFromKeyboard()) return w;
    }
    return nullptr;
}

void CMainFrame::BuildMenus() {
    auto* file = new wxMenu;
    file->Append(ID_MENU_ADD_DOCUMENTS, wxTr("Dokumente &hinzuf\xC3\xBCgen\tCtrl+O"), wxTr("Zu signierende Dokumente hinzuf\xC3\xBCgen"));
    file->Append(ID_ADD_FOLDER, wxTr("&Verzeichnis hinzuf\xC3\xBCgen"), wxTr("Verzeichnis mit zu signierenden Dokumenten hinzuf\xC3\xBCgen"));
    file->Append(ID_VERIFY, wxTr("Signaturen &pr\xC3\xBC" "fen\xE2\x80\xA6"), wxTr("Die Signaturen von PDF Dokumenten pr\xC3\xBC" "fen"));
    file->AppendSeparator();
    file->Append(ID_OPTIONS, wxTr("&Optionen"), wxTr("Optionen zu Quillmark einstellen"));
    file->AppendSeparator();
    file->Append(wxID_EXIT, wxTr("&Beenden\tAlt+F4"), wxTr("Beendet die Applikation"));
    auto* help = new wxMenu;
    help->Append(ID_MANUAL, wxTr("&Dokumentation"), wxTr("Dokumentation zu Quillmark"));
    help->AppendSeparator();
    help->Append(ID_ABOUT, wxTr("\xC3\x9C&ber"), wxTr("Information \xC3\xBC" "ber die Applikation"));
    auto* bar = new wxMenuBar;
    bar->Append(file, wxTr("&Datei"));
    bar->Append(help, wxTr("&Hilfe"));
    SetMenuBar(bar);
}

void CMainFrame::BuildLayout() {
    // Tight spacing. Two rows of their own: the action box is as wide as the card's name
    // and serial number need without widening the side boxes above it, so the grid keeps
    // its width.
    const int gap = 3;
    auto* outer = new wxBoxSizer(wxVERTICAL);
    // A flexible grid: it shares the extra width 3 : 1 without a box sizer's proportional minimum.
    auto* topRow = new wxFlexGridSizer(1, 2, 0, gap);
    topRow->AddGrowableCol(0, 3);
    topRow->AddGrowableCol(1, 1);
    topRow->AddGrowableRow(0);
    auto* bottomRow = new wxBoxSizer(wxHORIZONTAL);

    // Top left: the documents.
    auto* docs = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, wxTr("Dokumente")), wxVERTICAL);
    docs->Add(m_grid, 1, wxEXPAND);
    topRow->Add(docs, 1, wxEXPAND);

    // Top right: information above signature.
    auto* side = new wxBoxSizer(wxVERTICAL);
    auto* info = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, wxTr("Information")), wxVERTICAL);
    auto* sub = new wxBoxSizer(wxVERTICAL);
    sub->SetMinSize(wxSize(227, 100));
    auto* countRow = new wxBoxSizer(wxHORIZONTAL);
    countRow->Add(new wxStaticText(m_panel, wxID_ANY, wxTr("Anzahl Dokumente")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    countRow->Add(m_count, 1, wxALIGN_CENTER_VERTICAL);
    sub->Add(countRow, 0, wxEXPAND | wxBOTTOM, gap);
    sub->Add(new wxStaticLine(m_panel), 0, wxEXPAND | wxBOTTOM, gap);
    sub->Add(m_addButton, 0, wxEXPAND | wxBOTTOM, gap);
    sub->Add(new wxStaticText(m_panel, wxID_ANY, wxTr("Zielverzeichnis")), 0, wxBOTTOM, 2);
    auto* targetRow = new wxBoxSizer(wxHORIZONTAL);
    targetRow->Add(m_targetDir, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    targetRow->Add(m_targetButton, 0, wxALIGN_CENTER_VERTICAL);
    sub->Add(targetRow, 0, wxEXPAND);
    info->Add(sub, 1, wxEXPAND | wxALL, gap);
    side->Add(info, 0, wxEXPAND | wxBOTTOM, gap);

    auto* sig = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, wxTr("Signatur")), wxVERTICAL);
    sig->Add(m_qualified, 0, wxALL, gap);
    sig->Add(m_advanced, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap);
    sig->Add(m_convert, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap);
    sig->Add(new wxStaticLine(m_panel), 0, wxEXPAND | wxALL, gap);
    sig->Add(new wxStaticText(m_panel, wxID_ANY, wxTr("Grund der Signatur")), 0, wxLEFT | wxRIGHT, gap);
    sig->Add(m_reason, 0, wxEXPAND | wxALL, gap);
    sig->Add(new wxStaticLine(m_panel), 0, wxEXPAND | wxALL, gap);
    sig->Add(new wxStaticText(m_panel, wxID_ANY, wxTr("Ort der Signatur")), 0, wxLEFT | wxRIGHT, gap);
    sig->Add(m_place, 0, wxEXPAND | wxALL, gap);
    side->Add(sig, 1, wxEXPAND);
    topRow->Add(side, 1, wxEXPAND);
    outer->Add(topRow, 1, wxEXPAND | wxBOTTOM, gap);

    // Bottom left: tips.
    auto* tips = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, wxTr("Tips")), wxHORIZONTAL);
    tips->Add(new wxStaticBitmap(m_panel, wxID_ANY, art::Tips()), 0, wxALL | wxALIGN_CENTER_VERTICAL, gap);
    m_tipsText->SetMinSize(wxSize(-1, 50));
    tips->Add(m_tipsText, 1, wxEXPAND | wxALL, gap);
    bottomRow->Add(tips, 1, wxEXPAND | wxRIGHT, gap);

    // Bottom right: the action.
    auto* action = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, wxTr("Aktion")), wxVERTICAL);
    auto* tokenRow = new wxBoxSizer(wxHORIZONTAL);
    tokenRow->Add(m_tokenChoice, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    tokenRow->Add(m_refreshButton, 0, wxALIGN_CENTER_VERTICAL);
    action->Add(tokenRow, 0, wxEXPAND | wxALL, gap);
    action->Add(m_cardHint, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    action->Add(m_signButton, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    action->SetMinSize(wxSize(240, -1));
    bottomRow->Add(action, 0, wxEXPAND);
    outer->Add(bottomRow, 0, wxEXPAND);

    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(outer, 1, wxEXPAND | wxALL, gap);
    m_panel->SetSizer(border);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(m_panel, 1, wxEXPAND);
    SetSizer(frameSizer);
    Layout();
}

void CMainFrame::OpenActivityLog() {
    const std::string logName = Tarvik::run::GetLogFileName();
    m_activityLog = std::fopen(logName.c_str(), "w");
    if (m_activityLog) {
        // The previous target comes back when the window closes the file.
        m_previousLog = wxLog::SetActiveTarget(new ActivityLog(m_activityLog));
        wxLogMessage("Logging started");
    }
}

void CMainFrame::CloseActivityLog() {
    if (!m_activityLog) return;
    delete wxLog::SetActiveTarget(m_previousLog);
    m_previousLog = nullptr;
    std::fclose(m_activityLog);
    m_activityLog = nullptr;
}

void CMainFrame::RestoreGeometry() {
    const wxSize screen = screenSize();
    const int dx = static_cast<int>(screen.x / 6.0), dy = static_cast<int>(screen.y / 6.0);
    const int dw = static_cast<int>(2.0 * screen.x / 3.0), dh = static_cast<int>(2.0 * screen.y / 3.0);
    wxConfigBase* config = wxConfigBase::Get();
    int x = config->Read("/Look/x", dx);
    int y = config->Read("/Look/y", dy);
    int w = config->Read("/Look/w", dw);
    int h = config->Read("/Look/h", dh);
    // A size that cannot be a window (hand-edited) falls back as a wrong position does.
    if (x < 0 || y < 0 || x > screen.x || y > screen.y || w <= 0 || h <= 0) {
        x = dx;
        y = dy;
        w = dw;
        h = dh;
    }
    Move(x, y);
    SetSize(w, h);
}

void CMainFrame::RestoreFields() {
    wxConfigBase* config = wxConfigBase::Get();
    const wxString place = config->Read("Place", Tarvik::platform::RegionalCountry());
    const wxString reason = config->Read("Reason", wxString());
    const wxString dest = config->Read("DestPath", wxString());
    m_place->ChangeValue(place);
    m_reason->ChangeValue(reason);
    m_targetDir->ChangeValue(dest);
    m_placeValue = place;
    m_reasonValue = reason;
    m_targetValue = dest;
}

void CMainFrame::ApplyStartArguments(const CommandLineValues& values) {
    if (values.directory.empty()) return;
    m_qualified->SetValue(values.qualified);
    m_advanced->SetValue(!values.qualified);
    m_convert->SetValue(values.convert);
    if (!values.reason.empty()) m_reason->SetValue(values.reason);
    if (!values.location.empty()) m_place->SetValue(values.location);
    if (!values.targetDir.empty()) m_targetDir->SetValue(values.targetDir);
    // PDFs (the desktop's "open with") are listed as they stand.
    if (values.documents.size() > 1)
        Drop(values.documents);
    else if (wxFileName::FileExists(values.directory) && AllPdf(wxArrayString(1, &values.directory)))
        Drop(wxArrayString(1, &values.directory));
    else
        AddFolder(values.directory);
}

void CMainFrame::AddForwarded(const wxArrayString& paths) {
    for (const wxString& p : paths) m_forwarded.push_back(p);
    if (!IsEnabled() || m_running) {
        if (!m_forwardTimer.IsRunning()) m_forwardTimer.StartOnce(500);
        return;
    }
    wxArrayString entries;
    entries.swap(m_forwarded);
    Iconize(false);
    Show();
    Raise();
    // The start's options first, as the first start would apply them, then its documents.
    wxArrayString take;
    for (const wxString& e : entries) {
        wxString value;
        if (e.StartsWith("--reason=", &value)) m_reason->SetValue(value);
        else if (e.StartsWith("--location=", &value)) m_place->SetValue(value);
        else if (e.StartsWith("--targetDir=", &value)) SetTargetFolder(value);
        else if (e == "--nonQualified") m_advanced->SetValue(true);
        else if (e == "--convert") m_convert->SetValue(true);
        else if (!e.StartsWith("--")) take.push_back(e);
    }
    if (take.empty()) return;
    wxLogMessage("Second start: %d documents or folders", static_cast<int>(take.size()));
    if (take.size() == 1 && wxDirExists(take[0])) AddFolder(take[0]);
    else Drop(take);
}

bool CMainFrame::IsQualified() const { return m_qualified->GetValue(); }
bool CMainFrame::IsConvertChecked() const { return m_convert->GetValue(); }

wxString CMainFrame::ShownCellToolTip() const { return m_grid->GetGridWindow()->GetToolTipText(); }

void CMainFrame::EnableControls(bool enable) {
    // No tip of a row outlives the state it described.
    HideCellToolTip();
    wxWindow* const controls[] = {m_signButton, m_addButton, m_targetButton, m_qualified, m_advanced,
                                  m_convert,    m_reason,    m_place,        m_tokenChoice,
                                  m_refreshButton, m_grid,   m_targetDir};
    for (wxWindow* w : controls) w->Enable(enable);
}

void CMainFrame::UpdateCount() {
    // Rows came or went: a tip may now stand over another row.
    HideCellToolTip();
    m_count->ChangeValue(wxString::Format("%d ", m_grid->GetNumberRows()));
}

int CMainFrame::ColumnFloor(int col) const {
    // The header whole, with GTK's padding on both sides.
    const wxString label = m_grid->GetColLabelValue(col);
    return m_grid->GetTextExtent(label).x + 4 * m_grid->GetCharWidth();
}

int CMainFrame::ColumnCap(int col) const {
    // Paths and free texts are shortened in the middle beyond this (their tooltip is whole);
    // status, size and Kontrolle are never long.
    const int ch = m_grid->GetCharWidth();
    switch (col) {
    case COL_NAME:
    case COL_TARGET_NAME: return 36 * ch;
    case COL_TARGET_DIR: return 56 * ch;
    case COL_REASON:
    case COL_PLACE: return 32 * ch;
    default: return 1 << 20;
    }
}

void CMainFrame::GrowToFit(int row, int col) {
    // One cell's text measured: a run reports hundreds of rows, each must not refit all.
    if (m_handWidth[col] > 0) return;
    const int need = std::min(m_grid->GetTextExtent(m_grid->GetCellValue(row, col)).x + 2 * m_grid->GetCharWidth(),
                              ColumnCap(col));
    if (need > m_grid->GetColSize(col)) m_grid->SetColSize(col, need);
}

void CMainFrame::FitColumns() {
    {
        // One refresh at the end instead of one per column.
        wxGridUpdateLocker lock(m_grid);
        const int n = m_grid->GetNumberCols();
        for (int c = 0; c < n; ++c) {
            int width = m_handWidth[c];
            if (width <= 0) {
                m_grid->AutoSizeColumn(c, false);
                width = std::min(m_grid->GetColSize(c), ColumnCap(c));
            }
            m_grid->SetColSize(c, std::max(width, ColumnFloor(c)));
        }
    }
    m_grid->ForceRefresh();
}

void CMainFrame::UpdateMinSize() {
    // Never smaller than the controls need: below that GTK cuts labels ("umwand").
    m_panel->Layout();
    const wxSize need = ClientToWindowSize(m_panel->GetSizer()->GetMinSize());
    SetMinSize(wxSize(std::max(800, need.x), std::max(540, need.y)));
}

wxString CMainFrame::GetFileVersionString() { return Tarvik::platform::BuildVersionString(); }

void CMainFrame::OnTipTimer(wxTimerEvent&) {
    if (m_tips.empty()) {
        m_tips = {
            wxTr("Klicken Sie in das Feld Kontrolle, um stichprobenartig Dateien vor dem Signieren zu kontrollieren."),
            wxTr("Steht im Feld Kontrolle 'kontrolliert', bedeutet dies, dass die Datei schon angesehen wurde."),
            wxTr("Die Tastenkombination Strg+O \xC3\xB6" "ffnet den Dialog zum Hinzuf\xC3\xBCgen von Dokumenten."),
            wxTr("Klickt man mit der rechten Maustaste in eine Zeile, erh\xC3\xA4lt man ein Kontextmen\xC3\xBC mit weiteren "
            "Optionen."),
        };
        FitColumns();
        const wxString pdfType = Tarvik::platform::MimeTypeForExtension("pdf");
        if (pdfType.empty() || Tarvik::platform::OpenCommandFor(pdfType, "x.pdf", OwnProgram()).empty()) {
            const wxString text = wxTr("Es ist nicht m\xC3\xB6glich Dokumente vor der Signatur zu kontrollieren !");
            ShowMessageBox(this, text, wxTr("Kein Programm mit PDF assoziiert"), wxOK | wxICON_ERROR);
            wxLogError("%s", text);
        }
    }
    const int count = static_cast<int>(m_tips.size());
    const int index = static_cast<int>((std::rand() % 32768) * static_cast<long long>(count) / 32768);
    wxLogDebug("Tip Timer %d/%d", index, count);
    // What is missing for signing stays on top of the tips until it is mended.
    m_tipsText->ChangeValue(m_pinnedTip.empty() ? m_tips[index] : m_pinnedTip + "\n\n" + m_tips[index]);
    if (m_tipsTimer.GetInterval() == 1) m_tipsTimer.Start(15000);
}

void CMainFrame::OnReasonChanged(wxCommandEvent&) {
    const wxString value = m_reason->GetValue();
    if (!m_documents.empty())
        for (int r = 0; r < m_grid->GetNumberRows(); ++r)
            if (m_grid->GetCellValue(r, COL_REASON) == m_reasonValue) m_grid->SetCellValue(r, COL_REASON, value);
    // Remembered also with an empty list, so rows added later keep following the field.
    m_reasonValue = value;
}

void CMainFrame::OnPlaceChanged(wxCommandEvent&) {
    const wxString value = m_place->GetValue();
    if (!m_documents.empty())
        for (int r = 0; r < m_grid->GetNumberRows(); ++r)
            if (m_grid->GetCellValue(r, COL_PLACE) == m_placeValue) m_grid->SetCellValue(r, COL_PLACE, value);
    m_placeValue = value;
}

void CMainFrame::OnTargetChanged(wxCommandEvent&) {
    const wxString value = m_targetDir->GetValue();
    if (!m_documents.empty())
        for (int r = 0; r < m_grid->GetNumberRows(); ++r) m_grid->SetCellValue(r, COL_TARGET_DIR, value);
    m_targetValue = value;
    KeepMarksTrue();
}

void CMainFrame::KeepMarksTrue() {
    // A mark says "the copy is here": once the row points elsewhere it says where the copy is.
    for (int r = 0; r < static_cast<int>(m_documents.size()); ++r) {
        const wxString copy = GetRowSignedCopy(r);
        if (copy.empty() || copy == GetRowTargetPath(r)) continue;
        UnmarkRow(r);
        m_statusDetail[r] = wxString::Format(wxTr("Signierte Kopie: %s"), copy);
    }
}

wxString CMainFrame::ManualPath() {
    // Installed: beside the program (a link into the documentation folder); in the build
    // tree: doc/ beside the programs' bin/.
    const wxString dir = wxString::FromUTF8(Tarvik::platform::executableDir());
    const wxString name = "quillmark_handbuch.pdf";
    for (const wxString& p : {dir + wxFILE_SEP_PATH + name, dir + "/../doc/" + name}) {
        wxFileName f(p);
        f.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        if (f.FileExists()) return f.GetFullPath();
    }
    return wxString();
}

void CMainFrame::OpenManual() {
    const wxString path = ManualPath();
    if (!path.empty())
        OpenDocument(this, path);
    else
        ShowWarning(this, wxString::Format(wxTr("Dokumentation konnte nicht ge\xC3\xB6" "ffnet werden (Datei %s nicht vorhanden)!"),
                                           wxString::FromUTF8(Tarvik::platform::executableDir()) + wxFILE_SEP_PATH +
                                               "quillmark_handbuch.pdf"));
}

void CMainFrame::OnManual(wxCommandEvent&) { OpenManual(); }

void CMainFrame::OnVerifySignatures(wxCommandEvent&) {
    // The signed copies are where the target folder points.
    const wxString start = wxDirExists(m_targetDir->GetValue()) ? m_targetDir->GetValue() : m_lastFolder;
    wxFileDialog pick(this, wxTr("Signaturen pr\xC3\xBC" "fen"), start, wxEmptyString, "PDF (*.pdf)|*.pdf;*.PDF",
                      wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (pick.ShowModal() != wxID_OK) return;
    wxArrayString chosen;
    pick.GetPaths(chosen);
    std::vector<std::string> paths;
    for (const wxString& p : chosen) paths.push_back(p.utf8_string());
    ShowSignatureCheck(paths);
}

void CMainFrame::ShowSignatureCheck(const std::vector<std::string>& paths) { RunSide().ShowSignatureCheck(*this, paths); }

CRunSide& CMainFrame::RunSide() {
    if (!m_runSide) m_runSide = MakeRunSide();
    return *m_runSide;
}

void CMainFrame::FillTokenList(bool reload) {
    const wxString selected = m_tokenChoice->GetStringSelection();
    m_tokenChoice->Clear();
    const std::vector<std::string> labels = RunSide().TokenLabels(reload);
    for (const std::string& label : labels) m_tokenChoice->Append(wxString::FromUTF8(label));
    if (!labels.empty()) {
        const int again = selected.empty() ? wxNOT_FOUND : m_tokenChoice->FindString(selected, true);
        m_tokenChoice->SetSelection(again == wxNOT_FOUND ? 0 : again);
    }
    m_signButton->Enable(!labels.empty());
    // The choice is as wide as the longest card name with its serial number.
    m_tokenChoice->InvalidateBestSize();
    ShowCardState(labels.empty());
    UpdateMinSize();
}

void CMainFrame::OnBtnSignieren(wxCommandEvent&) {
    if (GetDocumentCount() == 0) {
        wxLogError(L"Bitte erst Dokumente ausw\u00e4hlen");
        ShowWarning(this, wxTr("Die Liste ist leer: bitte erst Dokumente hinzuf\xC3\xBCgen (\xE2\x80\x9EHinzuf\xC3\xBCgen\xE2\x80\x9C, "
                          "Strg+O oder ein Verzeichnis aus dem Men\xC3\xBC \xE2\x80\x9E" "Datei\xE2\x80\x9C)."));
        return;
    }
    // A new run by the person's hand: a PIN refused in an earlier run may be tried again.
    if (RunSide().LoginRefused()) FillTokenList(true);
    EnableControls(false);
    m_running = true;
    RunSide().Sign(*this);
    m_running = false;
    EnableControls(true);
}

void CMainFrame::OnAbout(wxCommandEvent&) {
    CAboutDialog about(this, wxID_ANY, "q.seal Quillmark");
    about.ShowModal();
}

void CMainFrame::OnOptions(wxCommandEvent&) {
    COptionsDialog options(this, wxID_ANY, wxEmptyString);
    options.ShowModal();
}

void CMainFrame::OnExit(wxCommandEvent&) { Close(false); }

void CMainFrame::OnRadio(wxCommandEvent& event) { event.Skip(); }

// A fresh start of the card access, as the person asked for it.
void CMainFrame::OnRefreshTokens(wxCommandEvent&) { FillTokenList(true); }

void CMainFrame::ShowTip(const wxString& text) {
    m_tipsText->ChangeValue(m_pinnedTip.empty() ? text : m_pinnedTip + "\n" + text);
    // It stays a whole interval before the next tip replaces it.
    m_tipsTimer.Start(15000);
}

wxString CMainFrame::GetCardHint() const { return m_cardHint->IsShown() ? m_cardHint->GetLabelText() : wxString(); }

void CMainFrame::ShowCardState(bool noCard) {
    if (!noCard) {
        if (!m_pinnedTip.empty()) m_tipsText->ChangeValue(wxTr("Die Karte ist bereit: die Dokumente k\xC3\xB6nnen signiert werden."));
        m_pinnedTip.clear();
        m_cardHint->Hide();
        m_panel->Layout();
        return;
    }
    const CardAbsence why = RunSide().WhyNoCard();
    const wxString conf = why.config.empty() ? cardModuleConfigPath() : wxString::FromUTF8(why.config);
    const wxString refresh = wxTr(" Danach die Kartenliste mit dem Knopf neben der Kartenauswahl neu laden.");
    if (why.kind == CardAbsence::Configuration || (why.config.empty() && !wxFileName::FileExists(conf))) {
        m_cardHint->SetLabelText(wxTr("Keine Karte eingerichtet \xE2\x80\x93 siehe Tips"));
        m_pinnedTip = wxString::Format(
            wxTr("Zum Signieren fehlt die Einrichtung der Karte: in \xE2\x80\x9E%s\xE2\x80\x9C das PKCS#11-Modul des Lesers "
            "eintragen (module = /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so) und die PIN-Abfrage "
            "(pinentry = /usr/bin/pinentry), dann die Kartenliste neu laden."),
            conf);
    } else if (why.kind == CardAbsence::Module) {
        // A missing card module is no missing card: the card software is not installed.
        m_cardHint->SetLabelText(wxTr("Kartenmodul nicht ladbar \xE2\x80\x93 siehe Tips"));
        m_pinnedTip = wxString::FromUTF8(why.text) + refresh;
    } else if (why.kind == CardAbsence::Reader) {
        m_cardHint->SetLabelText(wxTr("Kein Kartenleser gefunden \xE2\x80\x93 siehe Tips"));
        m_pinnedTip = wxString::FromUTF8(why.text) + refresh;
    } else {
        m_cardHint->SetLabelText(wxTr("Keine Karte gefunden \xE2\x80\x93 siehe Tips"));
        m_pinnedTip = wxString::Format(
            wxTr("Es wurde keine Karte gefunden: die Karte in den Leser stecken und die Kartenliste mit dem Knopf "
            "neben der Kartenauswahl neu laden. Das Kartenmodul ist in \xE2\x80\x9E%s\xE2\x80\x9C eingetragen."),
            conf);
    }
    m_cardHint->Show();
    m_cardHint->SetToolTip(m_pinnedTip);
    m_tipsText->ChangeValue(m_pinnedTip);
    m_panel->Layout();
}

void CMainFrame::OnGridColSize(wxGridSizeEvent& event) {
    // A width the user chose is kept, only never below its header.
    const int col = event.GetRowOrCol();
    if (col >= 0 && col < kColumns) {
        m_handWidth[col] = std::max(m_grid->GetColSize(col), ColumnFloor(col));
        m_grid->SetColSize(col, m_handWidth[col]);
    }
    event.Skip();
}

void CMainFrame::OnGridColAutoSize(wxGridSizeEvent& event) {
    // A double click on the header's edge: fitted to the text again.
    const int col = event.GetRowOrCol();
    if (col >= 0 && col < kColumns) m_handWidth[col] = 0;
    FitColumns();
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    wxLogDebug("OnClose");
    if (event.CanVeto()) {
        CDontShowDialog ask(this, wxID_ANY, wxTr("Sicherheitshinweis"));
        // A remembered "no" would make the window impossible to close: only "yes" is remembered here.
        if (ask.Ask("/Confirmations/OnExit", wxTr("Wirklich Beenden ?"), false) != wxID_YES) {
            wxLogMessage("vetoed");
            event.Veto();
            return;
        }
    }
    m_tipsTimer.Stop();
    wxConfigBase* config = wxConfigBase::Get();
    const wxPoint pos = GetPosition();
    const wxSize size = GetSize();
    config->Write("/Look/x", static_cast<long>(pos.x));
    config->Write("/Look/y", static_cast<long>(pos.y));
    config->Write("/Look/w", static_cast<long>(size.x));
    config->Write("/Look/h", static_cast<long>(size.y));
    for (int c = 0; c < kColumns; ++c) {
        const wxString key = wxString::Format("/Look/Column%d", c);
        if (m_handWidth[c] > 0) config->Write(key, static_cast<long>(m_handWidth[c]));
        else if (config->HasEntry(key)) config->DeleteEntry(key);
    }
    config->SetPath("/");
    config->Write("SecureSign", m_convert->GetValue() ? 1L : 0L);
    config->Write("Place", m_place->GetValue());
    config->Write("Reason", m_reason->GetValue());
    config->Write("DestPath", m_targetDir->GetValue());
    wxLogDebug("Config deleted");
    delete wxConfigBase::Set(nullptr);
    wxLogMessage("Fin");
    CloseActivityLog();
    Destroy();
}
