#pragma once
// The workbench's main window: the document grid, the side fields and the action box.

#include "ui/StartArguments.h"

#include <wx/frame.h>
#include <wx/dnd.h>
#include <wx/grid.h>
#include <wx/timer.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class wxBitmapButton;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxLog;
class wxPanel;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

class CRunSide;

class CMainFrame : public wxFrame {
public:
    enum {
        ID_ADD_DOCUMENTS = 1000,
        ID_SIGN = 1001,
        ID_REFRESH_TOKENS = 1002,
        ID_GRID = 1003,
        ID_REMOVE_ROW = 1004,
        ID_REMOVE_ALL = 1005,
        ID_REMOVE_SIGNED = 1006,
        ID_INSPECT = 1007,
        ID_ABOUT = 1008,
        ID_MENU_ADD_DOCUMENTS = 1009,
        ID_ADD_FOLDER = 1010,
        ID_MANUAL = 1011,
        ID_OPTIONS = 1013,
        ID_VERIFY = 1030,
        ID_CONVERT = 1014,
        ID_QUALIFIED = 1015,
        ID_ADVANCED = 1016,
        ID_TIPS_TIMER = 1017,
        ID_REASON = 1018,
        ID_PLACE = 1019,
        ID_TARGET_BUTTON = 1020,
        ID_TARGET_FOLDER = 1021,
    };
    // COL_STATUS is shown second, beside the name.
    enum Column { COL_NAME, COL_SIZE, COL_INSPECT, COL_REASON, COL_PLACE, COL_TARGET_NAME, COL_TARGET_DIR, COL_STATUS };
    static constexpr int kColumns = 8;

    // More files than this in the file dialog are refused.
    static constexpr size_t kMaxDialogFiles = 1400;

    // start: what the command line asked for (folder, reason, place, target, kinds).
    CMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
               long style, const CommandLineValues& start = CommandLineValues());
    ~CMainFrame() override;

    // --- The document list -------------------------------------------------
    // Adds the paths as rows; returns their number, 0 when refused.
    int Drop(const wxArrayString& paths);
    // The files chosen in the file dialog (the count limit applies here).
    void AddSelectedFiles(const wxArrayString& paths);
    // The PDF files directly in a folder, but for our own signed copies; returns the rows added.
    int AddFolder(const wxString& folder);
    // The chosen target folder: field, remembered value and every row.
    void SetTargetFolder(const wxString& folder);
    void MarkInspected(int row);
    void RemoveRow(int row);        // asks first
    void RemoveAllRows();           // asks first
    void RemoveSignedRows();
    void ApplyStartArguments(const CommandLineValues& values);
    // The documents or folder of a second start with its options ("--reason=...", see
    // ForwardedOptions): the options applied, the documents listed as if dropped, and the
    // window comes to the front; while a run or a dialog holds the window they wait for it.
    void AddForwarded(const wxArrayString& paths);

    // --- What the signing run reads and writes ------------------------------
    int GetDocumentCount() const { return static_cast<int>(m_documents.size()); }
    wxString GetDocumentPath(int row) const { return m_documents.at(row); }
    wxString GetRowReason(int row) const { return m_grid->GetCellValue(row, COL_REASON); }
    wxString GetRowPlace(int row) const { return m_grid->GetCellValue(row, COL_PLACE); }
    wxString GetRowTargetFolder(int row) const { return m_grid->GetCellValue(row, COL_TARGET_DIR); }
    wxString GetRowTargetName(int row) const { return m_grid->GetCellValue(row, COL_TARGET_NAME); }
    // Full path of the signed copy: the row's target folder joined with its target name.
    wxString GetRowTargetPath(int row) const;
    // "Ergebnis" bold, underlined and in the link colour; the whole row read-only.
    void MarkRowSigned(int row);
    // Every row back to "not signed yet": no status, no mark, its fields editable again.
    void ResetRows();
    // A row's outcome: the status text coloured by state, detail as its tooltip; marked
    // signed only when the signed copy exists.
    // text: the status in place of the result's own words.
    void SetRowResult(int row, int32_t result, const wxString& detail, const wxString& text = wxString());
    // A signed copy's check: the status says "signiert" and what is wrong; the tooltip
    // gains the check's verdict of each signature.
    void SetRowVerdict(int row, const wxString& status, const wxString& detail, bool good);
    // Checks the documents' signatures and shows them in a list ("Datei → Signaturen prüfen…").
    void ShowSignatureCheck(const std::vector<std::string>& paths);
    // The tooltip of the row's status (empty while it has none).
    wxString GetRowStatusDetail(int row) const;
    // The signed copy a marked row opens; empty when the row is not marked.
    wxString GetRowSignedCopy(int row) const;
    // What the tooltip over a cell says (the tests ask as the mouse would).
    wxString CellToolTip(int row, int col) const;
    // The tooltip the list shows now (empty: none).
    wxString ShownCellToolTip() const;
    // A line under the card box and a pinned tip when no card is listed.
    void ShowCardState(bool noCard);
    wxString GetCardHint() const;
    // A note in the Tips field until the next tip.
    void ShowTip(const wxString& text);
    std::vector<int32_t>& LastRets() { return vLastRets; }
    const std::vector<int32_t>& LastRets() const { return vLastRets; }
    bool IsQualified() const;
    bool IsConvertChecked() const;
    wxChoice* GetTokenChoice() const { return m_tokenChoice; }
    wxButton* GetSignButton() const { return m_signButton; }
    wxTextCtrl* GetCountField() const { return m_count; }

    // Enables or disables everything a run must not have touched (menus stay enabled).
    void EnableControls(bool enable);
    // Re-reads the card slots into the token choice (the signing run fills it).
    // reload: unload the card module first (forgets a refused PIN, logs the holder out).
    void FillTokenList(bool reload = false);
    void OnBtnSignieren(wxCommandEvent& event);

    void UpdateCount();
    // Columns as wide as their text within limits, never narrower than their header; a
    // column the user sized keeps that width (remembered). Too wide for the grid: it scrolls.
    void FitColumns();
    // The narrowest and widest a column is fitted to.
    int ColumnFloor(int col) const;
    int ColumnCap(int col) const;
    // The column widened to the row's text when that is wider (within the cap).
    void GrowToFit(int row, int col);
    // The window's minimum: what its controls need, at least 800 x 540.
    void UpdateMinSize();
    static wxString GetFileVersionString();

    // --- Reached by the tests as by the user ---------------------------------
    wxGrid* GetGrid() const { return m_grid; }
    wxTextCtrl* GetReasonField() const { return m_reason; }
    wxTextCtrl* GetPlaceField() const { return m_place; }
    wxTextCtrl* GetTargetField() const { return m_targetDir; }
    wxTextCtrl* GetTipsText() const { return m_tipsText; }
    wxRadioButton* GetQualifiedRadio() const { return m_qualified; }
    wxRadioButton* GetAdvancedRadio() const { return m_advanced; }
    wxCheckBox* GetConvertBox() const { return m_convert; }
    // No document listed, and no row shown for none.
    bool IsListEmpty() const;
    void OnTipTimer(wxTimerEvent& event);
    void OnGridLeftClick(wxGridEvent& event);
    void OnGridRightClick(wxGridEvent& event);
    void ProcessContextCommand(int id, int row);
    // The control Tab (forward) or Shift+Tab reaches from the document list.
    wxWindow* NextControlAfterList(bool forward) const;
    void OpenManual();
    // The manual where it is installed or built; empty when it is neither.
    static wxString ManualPath();

private:
    void BuildControls();
    void BuildMenus();
    void BuildLayout();
    void OpenActivityLog();
    void RestoreGeometry();
    void RestoreFields();
    void CloseActivityLog();

    void OnClose(wxCloseEvent& event);
    void OnAddDocuments(wxCommandEvent&);
    void OnAddFolder(wxCommandEvent&);
    void OnRefreshTokens(wxCommandEvent&);
    void OnGridColSize(wxGridSizeEvent& event);
    void OnGridColAutoSize(wxGridSizeEvent& event);
    void OnContextMenu(wxCommandEvent& event);
    void OnAbout(wxCommandEvent&);
    void OnManual(wxCommandEvent&);
    void OnOptions(wxCommandEvent&);
    void OnVerifySignatures(wxCommandEvent&);
    void OnExit(wxCommandEvent&);
    void OnRadio(wxCommandEvent& event);
    void OnReasonChanged(wxCommandEvent&);
    void OnPlaceChanged(wxCommandEvent&);
    void OnTargetChanged(wxCommandEvent&);
    void OnTargetButton(wxCommandEvent&);

    void AddRow(const wxString& path);
    // A path as the list compares it: absolute, without "." and "..".
    static wxString ListedForm(const wxString& path);
    void OnGridMotion(wxMouseEvent& event);
    // The list's tooltip taken away (the mouse left, a run or a dialog starts, rows change).
    void HideCellToolTip();
    int m_tipRow = -1, m_tipCol = -1;
    void UnmarkRow(int row);
    void KeepMarksTrue();

    FILE* m_activityLog = nullptr;
    wxLog* m_previousLog = nullptr;
    int m_contextRow = -1;
    std::vector<wxString> m_tips;
    std::vector<wxString> m_documents;
    // Per row: the status tooltip and the signed copy a marked row opens.
    std::vector<wxString> m_statusDetail, m_signedCopy;
    wxString m_pinnedTip;
    // Widths the user gave columns by hand (0: fitted), remembered between starts.
    std::vector<int> m_handWidth = std::vector<int>(kColumns, 0);
    wxArrayString m_forwarded;
    bool m_running = false;  // from "Alle Signieren" until its summary is answered
    wxTimer m_forwardTimer;
    wxStaticText* m_cardHint = nullptr;
    std::vector<int32_t> vLastRets;
    wxString m_lastFolder;
    wxTimer m_tipsTimer;
    wxString m_reasonValue, m_placeValue, m_targetValue;
    // The run's side (cards, signing, checks), kept for the window's lifetime: its card
    // list keeps the card module loaded.
    std::unique_ptr<CRunSide> m_runSide;
    CRunSide& RunSide();

    wxPanel* m_panel = nullptr;
    wxGrid* m_grid = nullptr;
    wxTextCtrl* m_count = nullptr;
    wxButton* m_addButton = nullptr;
    wxTextCtrl* m_targetDir = nullptr;
    wxBitmapButton* m_targetButton = nullptr;
    wxRadioButton* m_qualified = nullptr;
    wxRadioButton* m_advanced = nullptr;
    wxCheckBox* m_convert = nullptr;
    wxTextCtrl* m_reason = nullptr;
    wxTextCtrl* m_place = nullptr;
    wxTextCtrl* m_tipsText = nullptr;
    wxChoice* m_tokenChoice = nullptr;
    wxBitmapButton* m_refreshButton = nullptr;
    wxButton* m_signButton = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Out of the Tab order (GTK's and wxWidgets'), still selectable with the mouse: for fields
// that only show something.
void KeepOutOfTabOrder(wxWindow* w);
// Whether Tab can reach the control.
bool ReachedByTab(wxWindow* w);

// The name of the signed copy: "Vertrag.pdf" -> "Vertrag_signed.pdf".
wxString TargetNameFor(const wxString& fileName);
// True when every path ends in ".pdf" (any case).
bool AllPdf(const wxArrayString& paths);
// "1023 b", "1,5 Kb", "1,431 Mb" ... with the user's decimal separator; empty when unreadable.
wxString FormatFileSize(const wxString& path);
// Opens a file with the program the desktop associates with its extension, never with
// Quillmark itself; false (and said so) when no program was started.
bool OpenDocument(wxWindow* parent, const wxString& path);
// What OpenDocument passes over: our desktop entry and program.
std::vector<wxString> OwnProgram();
