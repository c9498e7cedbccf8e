// A clipboard double that another program can be said to hold open. While it is free it
// writes through to the desktop's clipboard; while held, claiming it fails. It counts claims
// and releases so a test can see that every claim was released. GUI thread only.
#pragma once

#include "Clipboard.h"

class HeldClipboard : public platform::Clipboard {
public:
    // Puts itself in place of the program's clipboard; the destructor restores the previous one.
    HeldClipboard();
    ~HeldClipboard() override;
    HeldClipboard(const HeldClipboard&) = delete;
    HeldClipboard& operator=(const HeldClipboard&) = delete;

    void Hold() { held_ = true; }
    void Release() { held_ = false; }

    bool Open() override;
    void SetText(const QString& text) override;
    void Close() override;
    QString Text() const override;

    int Opens() const { return opens_; }  // successful claims
    int Closes() const { return closes_; }
    int Writes() const { return writes_; }

private:
    platform::Clipboard* previous_;
    bool held_ = false;
    int opens_ = 0;
    int closes_ = 0;
    int writes_ = 0;
};
