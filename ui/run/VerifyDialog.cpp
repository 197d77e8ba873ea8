#include "ui/run/VerifyDialog.h"
#include "ui/Messages.h"

#include "run/Folders.h"
#include "run/Reader.h"
#include "run/SigningRun.h"
#include "support/Paths.h"
#include "support/UtcTime.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

using Tarvik::run::SignatureReport;
using Tarvik::run::VerifyReport;

namespace {

const char* const kHeadings[] = {N_("Datei"), N_("Signatur"), N_("Unterzeichner"), N_("Zeit"), N_("Stufe"),
                                N_("Ergebnis"), N_("Offline pr\xC3\xBC" "fbar")};

wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

wxString joined(const std::vector<std::string>& items) {
    wxString out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + utf8(items[i]);
    return out;
}

// The verdict of one signature; good only when nothing is wrong with it or after it.
wxString verdictOf(const SignatureReport& s, bool& good) {
    good = false;
    if (!s.valid()) return wxTr("ung\xC3\xBCltig: ") + joined(s.problems);
    const std::string after = s.afterSigning();
    if (after != "none" && after != "additions")
        return wxTr("ver\xC3\xA4ndert nach dem Signieren") + (s.modifications.empty() ? wxString() : ": " + joined(s.modifications));
    good = true;
    return wxTr("g\xC3\xBCltig");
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
        r.verdict = report.error.empty() ? wxTr("keine Signatur") : wxTr("nicht pr\xC3\xBC" "fbar: ") + wxTr(report.error.c_str());
        rows.push_back(r);
        return rows;
    }
    for (const SignatureReport& s : report.signatures) {
        SignatureRow r;
        r.file = utf8(name);
        r.field = utf8(s.field);
        r.signer = utf8(s.signer);
        r.time = LocalTime(s.timestampValid ? s.timestampTime : s.signingTime);
        r.level = s.subFilter == "ETSI.RFC3161" ? wxTr("Dokument-Zeitstempel")
                  : s.hasTimestamp && s.timestampValid ? wxString("B-T")
                                                       : wxString("B-B");
        r.verdict = verdictOf(s, r.good);
        // No revocation data is embedded yet: checking needs the issuers' services.
        r.offline = wxTr("nein (keine Sperrinformationen eingebettet)");
        rows.push_back(r);
    }
    return rows;
}

CopyCheck CheckOfCopy(const VerifyReport& report) {
    CopyCheck c;
    const wxString done = utf8(Tarvik::run::ResultText(0));
    if (!report.error.empty() || report.signatures.empty()) {
        c.status = done + wxTr(", nicht pr\xC3\xBC" "fbar");
        c.detail = report.error.empty() ? wxTr("keine Signatur gefunden") : wxTr("nicht pr\xC3\xBC" "fbar: ") + wxTr(report.error.c_str());
        return c;
    }
    // The run's own signature is the newest; what earlier signers did is theirs to answer for.
    const wxString own = verdictOf(report.signatures.back(), c.good);
    c.detail = wxTr("neue Signatur ") + own;
    for (size_t i = 0; i + 1 < report.signatures.size(); ++i) {
        const SignatureReport& s = report.signatures[i];
        bool good = false;
        const wxString v = verdictOf(s, good);
        if (good) continue;
        c.earlierBad = true;
        c.detail += wxString::Format(wxTr("\nfr\xC3\xBChere Signatur \xE2\x80\x9E%s\xE2\x80\x9C %s"), utf8(s.field), v);
    }
    if (!c.good) c.status = done + wxTr(", neue Signatur ") + own.BeforeFirst(':');
    else if (c.earlierBad) c.status = done + wxTr(" (fr\xC3\xBChere Signatur ung\xC3\xBCltig)");
    else c.status = done;
    return c;
}

wxString LocalTime(const std::string& utc) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char zone[8] = {0};
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %7s", &y, &mo, &d, &h, &mi, &se, zone) != 7 ||
        std::strcmp(zone, "UTC") != 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return utf8(utc);
    const std::time_t at = static_cast<std::time_t>(Tarvik::utcSeconds(y, mo, d, h, mi, se));
    std::tm local{};
    if (at == static_cast<std::time_t>(-1) || !localtime_r(&at, &local)) return utf8(utc);
    char out[32];
    std::strftime(out, sizeof out, "%d.%m.%Y %H:%M:%S", &local);
    return utf8(out);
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
    : wxDialog(parent, wxID_ANY, wxTr("Signaturen pr\xC3\xBC" "fen"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    for (const VerifyReport& r : reports)
        for (SignatureRow& row : SignatureRows(r)) m_rows.push_back(std::move(row));
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    for (int c = 0; c < 7; ++c) m_list->AppendColumn(wxTr(kHeadings[c]));
    const bool dark = m_list->GetBackgroundColour().GetLuminance() < 0.5;
    const wxColour good = dark ? wxColour(0x56, 0xD3, 0x64) : wxColour(0x2E, 0x7D, 0x32);
    const wxColour bad = dark ? wxColour(0xFF, 0x7B, 0x72) : wxColour(0xC6, 0x28, 0x28);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const SignatureRow& r = m_rows[i];
        const long at = m_list->InsertItem(static_cast<long>(i), r.file);
        const wxString cells[] = {r.field, r.signer, r.time, r.level, r.verdict, r.offline};
        for (int c = 0; c < 6; ++c) m_list->SetItem(at, c + 1, cells[c]);
        // A row without a signature is neither good nor bad.
        if (!r.field.empty() || r.good) m_list->SetItemTextColour(at, r.good ? good : bad);
    }
    // Each column as wide as its text, the verdict at most half the screen (its tooltip has
    // it whole); the dialog no wider than the screen, the list scrolls beyond that.
    const wxRect screen = wxDisplay(parent ? parent : static_cast<wxWindow*>(this)).GetClientArea();
    int total = 0;
    for (int c = 0; c < 7; ++c) {
        m_list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
        if (!m_rows.empty()) {
            const int header = m_list->GetColumnWidth(c);
            m_list->SetColumnWidth(c, wxLIST_AUTOSIZE);
            if (m_list->GetColumnWidth(c) < header) m_list->SetColumnWidth(c, header);
        }
        // The field's name and the verdict give way first: their tooltips have them whole.
        const int ch = GetCharWidth();
        const int cap = c == 5 ? std::min(screen.width / 3, 44 * ch) : c == 1 ? 26 * ch : c == 6 ? 14 * ch : screen.width;
        if (m_list->GetColumnWidth(c) > cap) m_list->SetColumnWidth(c, cap);
        total += m_list->GetColumnWidth(c);
    }
    const int line = GetCharHeight() + 8;
    const int lines = static_cast<int>(std::min<size_t>(std::max<size_t>(m_rows.size(), 4), 14));
    m_list->SetMinSize(wxSize(std::min(total + 30, screen.width - 60), std::min(line * (lines + 2), screen.height / 2)));
    // The rows are drawn by a child of the list (its header another): the mouse is read there.
    for (wxWindow* child : m_list->GetChildren())
        if (wxString(child->GetClassInfo()->GetClassName()) != "wxListHeaderWindow")
            child->Bind(wxEVT_MOTION, &CVerifyDialog::OnListMotion, this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_list, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_COPY, wxTr("Als Text &kopieren")), 0, wxRIGHT, 10);
    auto* close = new wxButton(this, wxID_CLOSE, wxTr("&Schlie\xC3\x9F" "en"));
    buttons->Add(close, 0);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    SetEscapeId(wxID_CLOSE);
    SetAffirmativeId(wxID_CLOSE);
    close->SetDefault();
    if (GetSize().x > screen.width) SetSize(screen.width, -1);
    CentreOnParent();
}

wxString CVerifyDialog::CellToolTip(long row, int col) const {
    if (row < 0 || row >= static_cast<long>(m_rows.size())) return wxString();
    const SignatureRow& r = m_rows[static_cast<size_t>(row)];
    switch (col) {
    case 0: return r.file;
    case 1: return r.field;
    case 2: return r.signer;
    case 5: return r.verdict;
    case 6: return r.offline;
    default: return wxString();
    }
}

void CVerifyDialog::OnListMotion(wxMouseEvent& event) {
    event.Skip();
    int flags = 0;
    long col = -1;
    const long row = m_list->HitTest(event.GetPosition(), flags, &col);
    const wxString tip = CellToolTip(row, static_cast<int>(col));
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (!window) return;
    if (window->GetToolTipText() == tip) return;
    if (tip.empty()) window->UnsetToolTip();
    else window->SetToolTip(tip);
}

wxString CVerifyDialog::GetText() const {
    wxString text;
    for (int c = 0; c < 7; ++c) text += (c ? "\t" : "") + wxTr(kHeadings[c]);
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
