#pragma once

#include "toolkit/TComponent.h"

#include <QTimer>
#include <functional>

// A repeating timer: while enabled, OnTimer runs every Interval milliseconds
// from the event loop. Disabling it from inside OnTimer makes it one-shot.
class TTimer : public TComponent {
    Q_OBJECT
public:
    explicit TTimer(QObject* Owner);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    int Interval() const { return FInterval; }
    void SetInterval(int Value);

    std::function<void(TObject* Sender)> OnTimer;

private:
    void UpdateTimer();

    QTimer FTimer;
    bool FEnabled = true;
    int FInterval = 1000;
};
