#pragma once
// What the window asks of the run's side (the cards, signing, checking signatures). The
// window knows only this; the workbench's run side (ui/run/) answers it.

#include <memory>
#include <string>
#include <vector>

class CMainFrame;

// Why no card is listed: what is missing, said for a person, and the card module's
// configuration file in use (empty when the module does not tell).
struct CardAbsence {
    enum Kind { Module, Configuration, Reader, Card } kind = Card;
    std::string text;
    std::string config;
};

class CRunSide {
public:
    virtual ~CRunSide() = default;
    // The cards as the token list shows them ("name (0xSERIAL)"); reload starts the card
    // access afresh (a refused PIN is forgotten, a card attached since is found).
    virtual std::vector<std::string> TokenLabels(bool reload) = 0;
    // Asked after the card list came back empty.
    virtual CardAbsence WhyNoCard() = 0;
    // A run met a refused PIN since the cards were last listed.
    virtual bool LoginRefused() const = 0;
    // The whole run from the button: targets, wait window, every document, results, summary.
    virtual void Sign(CMainFrame& frame) = 0;
    // The signatures of the documents checked and shown.
    virtual void ShowSignatureCheck(CMainFrame& frame, const std::vector<std::string>& paths) = 0;
};

// The workbench's run side.
std::unique_ptr<CRunSide> MakeRunSide();
