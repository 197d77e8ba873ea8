#pragma once
// The wait window of a signing run: how many documents, how far the run is, and the
// button that stops it after the current document.

#include <wx/dialog.h>
#include <wx/event.h>

#include <wx/window.h>

class wxButton;
class wxGauge;
class wxStaticText;

// The document gauge, drawn by the window itself: GTK's progress bar, while a run holds
// the user-interface thread, shows the value before the last one.
class CProgressGauge : public wxWindow {
public:
    CProgressGauge(wxWindow* parent, const wxSize& size);
    void SetRange(int range);
    void SetValue(int value);
    int GetRange() const { return m_range; }
    int GetValue() const { return m_value; }

private:
    void OnPaint(wxPaintEvent&);
    int m_range = 1, m_value = 0;
};

// Sent to the main window when a slow step of a document begins, once the wait window
// shows it: GetString() the step, GetEventObject() the wait window.
wxDECLARE_EVENT(EVT_SIGN_STEP, wxCommandEvent);

// Sent to the main window after each document, once the wait window shows it:
// GetInt() documents done, GetExtraLong() documents in the run, GetString() the file name,
// GetEventObject() the wait window.
wxDECLARE_EVENT(EVT_SIGN_PROGRESS, wxCommandEvent);

class CSignDialog : public wxDialog {
public:
    enum { ID_BUTTON = 5101 };

    explicit CSignDialog(wxWindow* parent);

    // " %d" behind "Anzahl der Signaturen:"; the document gauge gets that range.
    void SetCount(int count);
    // done of total documents finished, the last one named name: "3 / 120: Vertrag.pdf".
    void DocumentDone(int done, int total, const wxString& name);
    // What is under way: "4 / 120: Vertrag.pdf – Zeitstempel …" (current counts from 1).
    void StepStarts(int current, int total, const wxString& name, const wxString& step);
    // True once "Abbrechen" was pressed.
    bool CancelRequested() const { return m_cancel; }

    wxStaticText* GetCountText() const { return m_countText; }
    CProgressGauge* GetDocumentGauge() const { return m_docGauge; }
    wxStaticText* GetDocumentText() const { return m_docText; }
    wxStaticText* GetStatusText() const { return m_status; }
    wxButton* GetButton() const { return m_button; }

private:
    void OnButton(wxCommandEvent&);
    void OnClose(wxCloseEvent& event);

    wxStaticText* m_countText = nullptr;
    wxGauge* m_parserGauge = nullptr;
    wxStaticText* m_parserText = nullptr;
    CProgressGauge* m_docGauge = nullptr;
    wxStaticText* m_docText = nullptr;
    wxStaticText* m_status = nullptr;
    wxButton* m_button = nullptr;
    bool m_cancel = false;

    wxDECLARE_EVENT_TABLE();
};
