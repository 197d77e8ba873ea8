#include "ui/run/VerifyDialog.h"

#include "run/Folders.h"
#include "run/Reader.h"
#include "support/Paths.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

using Tarvik::run::SignatureReport;
using Tarvik::run::VerifyReport;

namespace {

const wchar_t* const kHeadings[] = {L"Datei", L"Signatur", L"Unterzeichner", L"Zeit", L"Stufe", L"Ergebnis",
                                    L"Offline pr\u00fcfbar"};

wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

wxString joined(const std::vector<std::string>& items) {
    wxString out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + utf8(items[i]);
    return out;
}

// The verdict of one signature; good only when nothing is wrong with it or after it.
wxString verdictOf(const SignatureReport& s, bool& good) {
    good = false;
    if (!s.valid()) return L"ung\u00fcltig: " + joined(s.problems);
    const std::string after = s.afterSigning();
    if (after != "none" && after != "additions")
        return L"ver\u00e4ndert nach dem Signieren" + (s.modifications.empty() ? wxString() : ": " + joined(s.modifications));
    good = true;
    return L"g\u00fcltig";
}

} // namespace

std::vector<SignatureRow> SignatureRows(const VerifyReport& report) {
    const std::string name = report.path.substr(report.path.find_last_of('/') == std::string::npos
                                                     ? 0
                                                     : report.path.find_last_of('/') + 1);
    std::vector<SignatureRow> rows;
    if (!report.error.empty() || report.signatures.empty()) {
        SignatureRow r;
        r.file = utf8(name);
        r.verdict = report.error.empty() ? wxString(L"keine Signatur") : L"nicht pr\u00fcfbar: " + utf8(report.error);
        rows.push_back(r);
        return rows;
    }
    for (const SignatureReport& s : report.signatures) {
        SignatureRow r;
        r.file = utf8(name);
        r.field = utf8(s.field);
        r.signer = utf8(s.signer);
        r.time = utf8(s.timestampValid ? s.timestampTime : s.signingTime);
        r.level = s.subFilter == "ETSI.RFC3161" ? wxString(L"Dokument-Zeitstempel")
                  : s.hasTimestamp && s.timestampValid ? wxString("B-T")
                                                       : wxString("B-B");
        r.verdict = verdictOf(s, r.good);
        // No revocation data is embedded yet: checking needs the issuers' services.
        r.offline = L"nein (keine Sperrinformationen eingebettet)";
        rows.push_back(r);
    }
    return rows;
}

wxString CopyVerdict(const VerifyReport& report) {
    if (!report.error.empty()) return L"nicht pr\u00fcfbar: " + utf8(report.error);
    if (report.signatures.empty()) return L"keine Signatur";
    // The run's own signature is the newest; what earlier signers did is theirs to answer for.
    bool good = false;
    return verdictOf(report.signatures.back(), good);
}

bool CopyIsGood(const VerifyReport& report) {
    bool good = false;
    if (report.error.empty() && !report.signatures.empty()) verdictOf(report.signatures.back(), good);
    return good;
}

std::vector<VerifyReport> CheckDocuments(const std::vector<std::string>& paths) {
    // Read by a confined reader: this process holds the card module.
    std::vector<unsigned char> cas;
    Tarvik::readFile(Tarvik::run::ProvideTrustedCAs(), cas);
    const std::string pem(cas.begin(), cas.end());
    Tarvik::run::ReaderLimits limits;
    limits.program = Tarvik::run::DocumentReader::defaultProgram();
    Tarvik::run::DocumentReader reader(limits);
    std::vector<VerifyReport> out;
    for (const std::string& p : paths) out.push_back(Tarvik::run::VerifyConfined(reader, p, pem));
    return out;
}

wxBEGIN_EVENT_TABLE(CVerifyDialog, wxDialog)
    EVT_BUTTON(CVerifyDialog::ID_COPY, CVerifyDialog::OnCopy)
wxEND_EVENT_TABLE()

CVerifyDialog::CVerifyDialog(wxWindow* parent, const std::vector<VerifyReport>& reports)
    : wxDialog(parent, wxID_ANY, L"Signaturen pr\u00fcfen", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    for (const VerifyReport& r : reports)
        for (SignatureRow& row : SignatureRows(r)) m_rows.push_back(std::move(row));
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(1180, 260), wxLC_REPORT);
    for (int c = 0; c < 7; ++c) m_list->AppendColumn(kHeadings[c]);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const SignatureRow& r = m_rows[i];
        const long at = m_list->InsertItem(static_cast<long>(i), r.file);
        const wxString cells[] = {r.field, r.signer, r.time, r.level, r.verdict, r.offline};
        for (int c = 0; c < 6; ++c) m_list->SetItem(at, c + 1, cells[c]);
    }
    for (int c = 0; c < 7; ++c) m_list->SetColumnWidth(c, c == 5 ? 280 : wxLIST_AUTOSIZE_USEHEADER);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_list, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_COPY, L"Als Text &kopieren"), 0, wxRIGHT, 10);
    buttons->Add(new wxButton(this, wxID_CLOSE, L"&Schlie\u00dfen"), 0);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    SetEscapeId(wxID_CLOSE);
    SetAffirmativeId(wxID_CLOSE);
    CentreOnParent();
}

wxString CVerifyDialog::GetText() const {
    wxString text;
    for (int c = 0; c < 7; ++c) text += (c ? "\t" : "") + wxString(kHeadings[c]);
    text += "\n";
    for (const SignatureRow& r : m_rows)
        text += r.file + "\t" + r.field + "\t" + r.signer + "\t" + r.time + "\t" + r.level + "\t" + r.verdict + "\t" +
                r.offline + "\n";
    return text;
}

void CVerifyDialog::OnCopy(wxCommandEvent&) {
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(GetText()));
        wxTheClipboard->Close();
    }
}
