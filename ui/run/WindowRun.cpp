#include "ui/run/WindowRun.h"

#include "run/Folders.h"
#include "frontend/QsealClientSigner.h"
#include "ui/run/SignDialog.h"
#include "ui/run/SummaryDialog.h"
#include "ui/run/VerifyDialog.h"
#include "token/PKCS11.h"
#include "token/X509Holder.h"
#include "ui/DontShowDialog.h"
#include "ui/MainFrame.h"
#include "ui/RunSide.h"
#include "run/Tokens.h"

#include <wx/filename.h>
#include "ui/OptionsDialog.h"
#include "ui/Messages.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <dlfcn.h>
#include <climits>
#include <cstdlib>

#include <algorithm>

using namespace Tarvik;

namespace {

// Paints the windows and takes the clicks on the wait window; timers and the rest wait.
void ProcessUiEvents() {
    const long what = wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT;
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->YieldFor(what);
    } else {
        wxGUIEventLoop temporary;
        temporary.YieldFor(what);
    }
}

wxString fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return wxString::FromUTF8(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Tells the card module what its PIN prompt is for; a module without the call is left alone.
void tellCardModule(const wxString& purpose) {
    void* module = dlopen(acPKCS11::moduleName(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return;
    using SetPurpose = void (*)(const char*);
    if (auto set = reinterpret_cast<SetPurpose>(dlsym(module, "qsealp11_set_purpose")))
        set(purpose.utf8_string().c_str());
    dlclose(module);
}

std::string caFile() {
    const std::string cas = Tarvik::run::ProvideTrustedCAs();
    wxLogDebug("CAs.pem path: %s", wxString::FromUTF8(cas));
    return cas;
}

} // namespace

namespace {

// The window's run side: the signer that lists the cards (its PKCS#11 wrapper keeps the
// module loaded) and the slot list, for the window's lifetime.
class WindowRunSide : public CRunSide {
public:
    std::vector<std::string> TokenLabels(bool reload) override {
        // Without a card found so far the card access starts afresh, so a middleware set up
        // or a reader attached since is found; with cards listed the module stays loaded
        // unless the person asked for a fresh start. Listing needs no login, and each run
        // ends its own, so every run asks for the PIN.
        if (!signer || slots.empty() || reload) {
            slots.clear();
            signer.reset();
            signer = std::make_unique<qseal::cms::QsealClientSigner>();
            loginRefused = false;
        }
        return run::TokenLabels(*signer, slots);
    }
    bool LoginRefused() const override { return loginRefused; }
    CardAbsence WhyNoCard() override {
        CardAbsence why;
        const acPKCS11::ModuleState state = acPKCS11::moduleState();
        std::string text = run::MissingCardText();
        if (!state.loaded) {
            why.kind = CardAbsence::Module;
        } else if (state.reported) {
            // The file in use, not a link to it (the package links its default beside the module).
            why.config = state.status.config;
            char real[PATH_MAX];
            if (!why.config.empty() && realpath(why.config.c_str(), real) && why.config != real) {
                for (size_t at = text.find(why.config); at != std::string::npos; at = text.find(why.config, at + 1))
                    text.replace(at, why.config.size(), real);
                why.config = real;
            }
            switch (state.status.problem) {
            case QSEAL_NO_CONFIGURATION:
            case QSEAL_BAD_CONFIGURATION: why.kind = CardAbsence::Configuration; break;
            case QSEAL_MODULE_MISSING: why.kind = CardAbsence::Module; break;
            default: why.kind = acPKCS11::readerCount() == 0 ? CardAbsence::Reader : CardAbsence::Card; break;
            }
        }
        why.text = text;
        return why;
    }
    void Sign(CMainFrame& frame) override {
        CWindowRun run(frame, signer.get());
        run.Run();
        // The card module remembers a refused PIN until it is unloaded.
        if (run.LoginRefused()) loginRefused = true;
    }
    void ShowSignatureCheck(CMainFrame& frame, const std::vector<std::string>& paths) override {
        wxBusyCursor busy;
        CVerifyDialog dlg(&frame, CheckDocuments(paths));
        dlg.ShowModal();
    }

private:
    std::unique_ptr<qseal::cms::QsealClientSigner> signer;
    std::vector<SlotEntry*> slots;
    bool loginRefused = false;
};

} // namespace

std::unique_ptr<CRunSide> MakeRunSide() { return std::make_unique<WindowRunSide>(); }

wxString SignSummaryText(int n, int failures, int notReached, bool userStopped, const wxString& note) {
    // The user's own stop is no failure: those documents count as "abgebrochen".
    const int failed = failures - (userStopped ? notReached : 0);
    const int done = n - failures;
    wxString text;
    if (failed > 0)
        text = n == 1 ? wxTr("Das Dokument konnte leider nicht signiert werden.")
                      : wxString::Format(wxTr("Es konnten leider %d von %d Dokumenten nicht signiert werden."), failed, n);
    else if (userStopped && notReached > 0)
        text = n == 1 ? wxTr("Das Dokument wurde nicht signiert.")
                      : wxString::Format(wxTrn("%d von %d Dokumenten wurde signiert.", "%d von %d Dokumenten wurden signiert.",
                                               static_cast<unsigned long>(done)),
                                         done, n);
    else
        text = n == 1 ? wxTr("Das Dokument wurde signiert.") : wxString::Format(wxTr("Alle %d Dokumente wurden signiert."), n);
    const unsigned long left = static_cast<unsigned long>(notReached);
    if (userStopped && notReached > 0)
        text += "\n" + wxString::Format(wxTrn("Abgebrochen: %d Dokument wurde nicht bearbeitet.",
                                              "Abgebrochen: %d Dokumente wurden nicht bearbeitet.", left),
                                        notReached);
    else if (!note.empty())
        text += "\n" + note;
    else if (notReached > 0)
        text += "\n" + wxString::Format(wxTrn("Der Lauf wurde beendet: %d Dokument wurde nicht bearbeitet.",
                                              "Der Lauf wurde beendet: %d Dokumente wurden nicht bearbeitet.", left),
                                        notReached);
    return text;
}

void ShowSignSummary(wxWindow* parent, int n, int failures, int notReached,
                     const std::vector<CSummaryDialog::Failure>& failed, bool userStopped, const wxString& note) {
    const int realFailures = failures - (userStopped ? notReached : 0);
    CSummaryDialog summary(parent, SignSummaryText(n, failures, notReached, userStopped, note), realFailures > 0,
                           failed);
    summary.ShowModal();
}

CWindowRun::CWindowRun(CMainFrame& frame, Tarvik::qseal::cms::QsealClientSigner* signer)
    : m_frame(frame), m_signer(signer) {}

CWindowRun::~CWindowRun() {
    endWaitWindow();
    tellCardModule(wxString());
}

void CWindowRun::Run() {
    const int n = m_frame.GetDocumentCount();
    std::vector<run::RunDocument> docs;
    for (int i = 0; i < n; ++i)
        docs.push_back({m_frame.GetDocumentPath(i).utf8_string(), m_frame.GetRowReason(i).utf8_string(),
                        m_frame.GetRowPlace(i).utf8_string(), m_frame.GetRowTargetFolder(i).utf8_string(),
                        m_frame.GetRowTargetName(i).utf8_string()});

    // The signer's name is always the qualified certificate's, read once for the run.
    const int selected = m_frame.GetTokenChoice()->GetSelection();
    const int32_t slot = selected == wxNOT_FOUND ? 0 : selected;
    X509Holder cert;
    if (m_signer) cert.reset(m_signer->GetCertificate(slot));

    m_sources.clear();
    for (const run::RunDocument& d : docs) m_sources.push_back(d.source);

    run::RunSettings settings;
    settings.slot = slot;
    // Secure copies are made by the run's own renderer process, never in the window's.
    documentSettings(settings);
    // The card may ask for the PIN as soon as the run looks at the card.
    const unsigned long count = static_cast<unsigned long>(n);
    tellCardModule(m_frame.IsQualified()
                       ? wxString::Format(wxTrn("f\xC3\xBCr die qualifizierte Signatur von %d Dokument",
                                                "f\xC3\xBCr die qualifizierte Signatur von %d Dokumenten", count), n)
                       : wxString::Format(wxTrn("f\xC3\xBCr die einfache Signatur von %d Dokument",
                                                "f\xC3\xBCr die einfache Signatur von %d Dokumenten", count), n));
    run::SigningRun signing(*this, settings);
    if (!signing.signAll(docs, cert.commonName())) return;

    const int failures = ProcessResults(signing);
    m_frame.FitColumns();
    endWaitWindow();
    ShowSignSummary(&m_frame, n, failures, signing.notReached(), m_failed, m_userStopped, m_note);
}

void CWindowRun::ShowRowResult(int row, int32_t r, const std::string& source) {
    wxString detail;
    if (r == 0) {
        detail = wxString::Format(wxTr("Signiert: %s"), m_frame.GetRowTargetPath(row));
    } else {
        detail = wxString::FromUTF8(run::ResultText(r));
        const auto why = m_timestampWhy.find(source);
        if (r == run::kTimestampFailed && why != m_timestampWhy.end()) detail += ": " + why->second;
        detail += wxString::Format(" (Code %d)", static_cast<int>(r));
    }
    // A document the user's stop kept from the card was stopped, not refused.
    m_frame.SetRowResult(row, r, detail, r == run::kNotReached && m_userStopped ? wxTr("abgebrochen") : wxString());
}

int CWindowRun::ProcessResults(const run::SigningRun& run) {
    m_frame.LastRets() = run.results();
    const std::vector<int32_t>& results = run.results();
    m_failed.clear();
    std::vector<int> copies;
    std::vector<std::string> copyPaths;
    for (size_t i = 0; i < results.size(); ++i) {
        const int row = static_cast<int>(i);
        const int32_t r = results[i];
        if (r == run::kLoginRefused) m_loginRefused = true;
        ShowRowResult(row, r, run.paths()[i]);
        if (r == 0 && wxFileName::FileExists(m_frame.GetRowTargetPath(row))) {
            copies.push_back(row);
            copyPaths.push_back(m_frame.GetRowTargetPath(row).utf8_string());
        }
        // Documents the stop kept from the card are counted in the summary, not listed.
        if (r != 0 && r != run::kNotReached)
            m_failed.push_back({m_frame.GetDocumentPath(row), m_frame.GetRowStatusDetail(row)});
    }
    // Each signed copy is checked as any signed document is, all by one reader.
    if (!copies.empty()) {
        wxBusyCursor busy;
        const std::vector<run::VerifyReport> checks = CheckDocuments(copyPaths);
        for (size_t k = 0; k < copies.size() && k < checks.size(); ++k) {
            const CopyCheck verdict = CheckOfCopy(checks[k]);
            m_frame.SetRowVerdict(copies[k], verdict.status, verdict.detail, verdict.good);
        }
    }
    return run.failures();
}

void CWindowRun::timestampFailed(const std::string& source, const std::string& why) {
    RunHost::timestampFailed(source, why);
    m_timestampWhy[source] = wxString::FromUTF8(why);
}

void CWindowRun::endWaitWindow() {
    m_disabler.reset();
    if (m_busy) {
        wxEndBusyCursor();
        m_busy = false;
    }
    if (m_dialog) {
        m_dialog->Hide();
        m_dialog->Destroy();
        m_dialog = nullptr;
    }
}

bool CWindowRun::askOverwrite(const std::string& question) {
    CDontShowDialog ask(&m_frame, wxID_ANY, wxTr("Sicherheitshinweis"));
    // "Header:\nfile\nfile\n\nQuestion": the files go into a list that scrolls.
    const wxString text = wxString::FromUTF8(question);
    const size_t endAt = text.rfind("\n\n");
    const int end = endAt == wxString::npos ? wxNOT_FOUND : static_cast<int>(endAt);
    const int first = text.Find('\n');
    // A remembered "no" would end every later run with existing targets without a word.
    if (first == wxNOT_FOUND || end == wxNOT_FOUND || end <= first)
        return ask.Ask("/Confirmations/Overwrite", text, false) == wxID_YES;
    const wxArrayString files = wxSplit(text.Mid(first + 1, end - first - 1), '\n', '\0');
    return ask.AskAboutList("/Confirmations/Overwrite", text.Left(first), files, text.Mid(end + 2), false) == wxID_YES;
}

int CWindowRun::message(const wxString& text, const wxString& caption, long style) {
    // During the run the wait window is the message's parent: a window manager keeps the
    // message above it, and the message can be answered.
    wxWindow* parent = m_dialog ? static_cast<wxWindow*>(m_dialog) : &m_frame;
    return ShowMessageBox(parent, text, caption, style | wxCENTRE);
}

void CWindowRun::showWarning(const std::string& text) {
    // A refused PIN ends the run: the summary says so, in one message.
    if (m_refusalPending) {
        m_refusalPending = false;
        m_note = wxString::FromUTF8(text);
        return;
    }
    message(wxString::FromUTF8(text), wxTr("Warnung"), wxOK | wxICON_WARNING);
}

void CWindowRun::showCardError(const std::string& text) {
    message(wxString::FromUTF8(text), wxTr("Fehler"), wxOK | wxICON_ERROR);
}

void CWindowRun::activity(const std::string& text) { wxLogMessage("%s", wxString::FromUTF8(text)); }

void CWindowRun::runStarts(size_t total) {
    // Every row is taken up: nothing of an earlier run may still look signed.
    m_frame.ResetRows();
    m_total = total;
    m_reported = 0;
    m_dialog = new CSignDialog(&m_frame);
    m_dialog->SetCount(static_cast<int>(total));
    m_dialog->Show();
    // Only the wait window takes input while the run holds the user-interface thread.
    m_disabler = std::make_unique<wxWindowDisabler>(m_dialog);
    ProcessUiEvents();
    wxBeginBusyCursor();
    m_busy = true;
    wxLogDebug("pdf signing");
}

void CWindowRun::documentSettings(run::RunSettings& settings) {
    settings.qualified = m_frame.IsQualified();
    settings.convert = m_frame.IsConvertChecked();
    // A hand-edited resolution the conversion would refuse: the default instead of failing every document.
    const long dpi = wxConfigBase::Get()->Read("/Options/DPI", 180L);
    settings.dpi = dpi >= COptionsDialog::kMinDpi && dpi <= COptionsDialog::kMaxDpi ? static_cast<int>(dpi) : 180;
    settings.caFile = caFile();
    settings.tsaUrl = wxConfigBase::Get()->Read("/Options/TSA", wxString()).utf8_string();
    if (!run::ParseLevel(StoredSignatureLevel().utf8_string(), settings.level)) settings.level = run::SignatureLevel::BB;
    const long deadline = wxConfigBase::Get()->Read("/Options/Deadline", long(COptionsDialog::kDefaultDeadline));
    if (deadline >= COptionsDialog::kMinDeadline && deadline <= COptionsDialog::kMaxDeadline)
        settings.deadlineSeconds = static_cast<double>(deadline);
    // A hand-edited number out of range: one session, as a smart card needs.
    const long sessions = wxConfigBase::Get()->Read("/Options/Sessions", long(COptionsDialog::kDefaultSessions));
    settings.sessions = sessions >= COptionsDialog::kMinSessions && sessions <= COptionsDialog::kMaxSessions
                            ? static_cast<int>(sessions)
                            : COptionsDialog::kDefaultSessions;
}

void CWindowRun::stepStarts(const std::string& source, const std::string& step) {
    if (!m_dialog) return;
    // Documents are reported in order: the one under way is not reported yet.
    size_t current = m_reported;
    while (current < m_sources.size() && m_sources[current] != source) ++current;
    m_dialog->StepStarts(static_cast<int>(std::min(current + 1, m_total)), static_cast<int>(m_total),
                         fileNameOf(source), wxString::FromUTF8(step));
    m_dialog->Update();
    ProcessUiEvents();
    wxCommandEvent event(EVT_SIGN_STEP, m_frame.GetId());
    event.SetEventObject(m_dialog);
    event.SetString(wxString::FromUTF8(step));
    m_frame.GetEventHandler()->ProcessEvent(event);
}

void CWindowRun::documentDone(size_t index, size_t total, const std::string& source, int32_t result) {
    m_reported = index + 1;
    if (result == run::kLoginRefused) m_refusalPending = true;
    // The row shows its outcome as soon as it is known; the check of its copy follows the run.
    if (index < static_cast<size_t>(m_frame.GetDocumentCount())) ShowRowResult(static_cast<int>(index), result, source);
    if (!m_dialog) return;
    const wxString name = fileNameOf(source);
    m_dialog->DocumentDone(static_cast<int>(index + 1), static_cast<int>(total), name);
    m_dialog->Update();
    ProcessUiEvents();
    wxCommandEvent progress(EVT_SIGN_PROGRESS, m_frame.GetId());
    progress.SetEventObject(m_dialog);
    progress.SetInt(static_cast<int>(index + 1));
    progress.SetExtraLong(static_cast<long>(total));
    progress.SetString(name);
    m_frame.GetEventHandler()->ProcessEvent(progress);
    // Nothing is left to wait for: the wait window and its button go with the last document.
    if (index + 1 >= total) {
        m_userStopped = m_userStopped || m_dialog->CancelRequested();
        endWaitWindow();
    }
}

bool CWindowRun::stopRequested() {
    // Asked also while a timestamp is awaited: "Abbrechen" is heard meanwhile.
    if (m_dialog) ProcessUiEvents();
    if (m_dialog && m_dialog->CancelRequested()) m_userStopped = true;
    return m_userStopped;
}
