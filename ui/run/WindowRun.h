#pragma once
// The signing run of the main window: the window is the run core's host.

#include "run/SigningRun.h"
#include "ui/run/SummaryDialog.h"

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CMainFrame;
namespace Tarvik { namespace qseal { namespace cms { class QsealClientSigner; } } }
class CSignDialog;
class wxWindow;
class wxWindowDisabler;

// The summary's text: "Es konnten leider ...", or that every document was signed; the
// documents a stop by the user kept from the card as "Abgebrochen: ..."; note (why the run
// ended) last.
wxString SignSummaryText(int n, int failures, int notReached, bool userStopped, const wxString& note);
// The summary with the failed documents and their reasons.
void ShowSignSummary(wxWindow* parent, int n, int failures, int notReached = 0,
                     const std::vector<CSummaryDialog::Failure>& failed = {}, bool userStopped = false,
                     const wxString& note = wxString());

class CWindowRun : public Tarvik::run::RunHost {
public:
    // signer: the window's card list, which names the signer; none: no signer name.
    explicit CWindowRun(CMainFrame& frame, Tarvik::qseal::cms::QsealClientSigner* signer = nullptr);
    ~CWindowRun() override;

    // The whole run from the button: targets, wait window, every document, results, summary.
    void Run();
    // The card refused the PIN in this run.
    bool LoginRefused() const { return m_loginRefused; }

    bool askOverwrite(const std::string& question) override;
    void showWarning(const std::string& text) override;
    void showCardError(const std::string& text) override;
    void activity(const std::string& text) override;
    void runStarts(size_t total) override;
    void documentSettings(Tarvik::run::RunSettings& settings) override;
    void documentDone(size_t index, size_t total, const std::string& source, int32_t result) override;
    bool stopRequested() override;
    void timestampFailed(const std::string& source, const std::string& why) override;
    void stepStarts(const std::string& source, const std::string& step) override;

private:
    // vLastRets, the signed rows marked; returns the failures.
    int ProcessResults(const Tarvik::run::SigningRun& run);
    // The row's status and its tooltip from the document's result.
    void ShowRowResult(int row, int32_t result, const std::string& source);
    void endWaitWindow();
    // A message box during the run, above the wait window; before it, above the main window.
    int message(const wxString& text, const wxString& caption, long style);

    CMainFrame& m_frame;
    Tarvik::qseal::cms::QsealClientSigner* m_signer = nullptr;
    bool m_loginRefused = false;
    bool m_userStopped = false;     // "Abbrechen" was pressed
    bool m_refusalPending = false;  // a refused login was reported; its warning goes into the summary
    wxString m_note;
    CSignDialog* m_dialog = nullptr;
    std::unique_ptr<wxWindowDisabler> m_disabler;
    bool m_busy = false;
    size_t m_reported = 0, m_total = 0;
    std::vector<std::string> m_sources;
    std::map<std::string, wxString> m_timestampWhy;
    std::vector<CSummaryDialog::Failure> m_failed;
};
