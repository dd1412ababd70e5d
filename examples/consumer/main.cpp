// Queues three records through TFileFIFO and clicks a TControlButton, with
// the component library found by find_package. Prints what it saw and exits 0
// when everything came out as put in; run it with QT_QPA_PLATFORM=offscreen
// where there is no display.

#include "components/controls/TControlButton.h"
#include "components/data/TFileFIFO.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Failures = 0;

void Check(bool Ok, const std::string& What) {
    std::printf("%s: %s\n", Ok ? "ok" : "FAILED", What.c_str());
    if (!Ok)
        ++Failures;
}

void TryFIFO(const QString& Folder) {
    TFileFIFO fifo(nullptr);
    fifo.SetFilePath(Folder.toStdString() + "/");
    fifo.SetFileName("orders");
    fifo.SetRecordSize(16);

    const char* records[] = {"301274", "301311", "301402"};
    for (const char* r : records)
        Check(fifo.WriteFIFOData(r, int(std::strlen(r)) + 1) == TFileFIFO::fifoOK,
              std::string("queue ") + r);
    for (const char* r : records) {
        char out[16] = {};
        const int code = fifo.ReadFIFOData(out, sizeof out);
        Check(code == TFileFIFO::fifoOK && std::strcmp(out, r) == 0,
              std::string("dequeue ") + r + " (got \"" + out + "\")");
    }
    char out[16];
    Check(fifo.ReadFIFOData(out, sizeof out) == TFileFIFO::fifoEmpty, "queue empty at the end");
}

void TryButton() {
    TControlButton button;
    button.resize(120, 40);
    button.SetState1Text("Ready");
    button.SetButtonState(bsState1);
    int clicks = 0;
    button.OnClick = [&clicks](TObject*) { ++clicks; };
    button.show();

    // The face of state 1 is State1BGColor (gray); the caption sits in the middle.
    const QImage face = button.grab().toImage();
    Check(face.pixelColor(8, 8) == QColor(0x80, 0x80, 0x80), "state 1 face drawn gray");

    const QPointF centre(60, 20);
    QMouseEvent press(QEvent::MouseButtonPress, centre, button.mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button.mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    QApplication::sendEvent(&button, &release);
    Check(clicks == 1, "one click reaches OnClick");
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "consumer: no temporary folder\n");
        return 1;
    }
    TryFIFO(folder.path());
    TryButton();
    std::printf("%s\n", Failures == 0 ? "consumer: all checks passed" : "consumer: checks failed");
    return Failures == 0 ? 0 : 1;
}
