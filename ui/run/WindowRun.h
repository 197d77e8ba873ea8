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

// "Es konnten leider ..." with the failed documents and their reasons, or that every
// document was signed.
void ShowSignSummary(wxWindow* parent, int n, int failures, int notReached = 0,
                     const std::vector<CSummaryDialog::Failure>& failed = {});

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
    void endWaitWindow();
    // A message box during the run, above the wait window; before it, above the main window.
    int message(const wxString& text, const wxString& caption, long style);

    CMainFrame& m_frame;
    Tarvik::qseal::cms::QsealClientSigner* m_signer = nullptr;
    bool m_loginRefused = false;
    CSignDialog* m_dialog = nullptr;
    std::unique_ptr<wxWindowDisabler> m_disabler;
    bool m_busy = false;
    size_t m_reported = 0, m_total = 0;
    std::vector<std::string> m_sources;
    std::map<std::string, wxString> m_timestampWhy;
    std::vector<CSummaryDialog::Failure> m_failed;
};
