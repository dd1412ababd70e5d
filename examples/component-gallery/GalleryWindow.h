#pragma once

#include <QWidget>

class QPlainTextEdit;
class TControlButton;

// One window with every control of the component library, live: the state
// button in each of its states and flashing, the complete box, and the radio
// group and check box writing their events into a log.
class GalleryWindow : public QWidget {
public:
    explicit GalleryWindow(QWidget* Parent = nullptr);

private:
    QWidget* MakeButtonSection();
    QWidget* MakeCompleteBoxSection();
    QWidget* MakeEventSection();
    void Log(const QString& Line);

    QList<TControlButton*> FButtons;
    TControlButton* FFlasher = nullptr;
    QPlainTextEdit* FLog = nullptr;
    bool FLogMoves = false;
};
