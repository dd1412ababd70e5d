/*
 * Builds a window of three sections, each made by its own method and stacked by the constructor.
 * The button section fills FButtons and FFlasher, and its setting editors push every later change
 * straight into those buttons. The event section creates FLog, into which Log() writes the events
 * of all three sections. The handlers capture this and read the members when they fire, so the
 * buttons can be wired before the log exists.
 */
#include "GalleryWindow.h"

#include "components/controls/TCB.h"
#include "components/controls/TControlButton.h"
#include "components/controls/TcsCheckBox.h"
#include "components/controls/TcsRadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const QList<QPair<QString, TColor>> NamedColors{
    {"Silver", clSilver}, {"Gray", clGray},   {"Navy", clNavy},   {"Yellow", clYellow},
    {"Lime", clLime},     {"Black", clBlack}, {"White", clWhite},
};

// Stores each colour as the item's user data, which the change handlers read back with
// currentData().toInt(). A colour that is not in NamedColors selects nothing, and the box stays on
// its first item, Silver. The box has no parent until a layout takes it.
QComboBox* ColorChooser(TColor Selected) {
    auto* Box = new QComboBox;
    for (const auto& [Name, Color] : NamedColors) {
        Box->addItem(Name, Color);
        if (Color == Selected)
            Box->setCurrentIndex(Box->count() - 1);
    }
    return Box;
}

QString ButtonName(TMouseButton Button) {
    switch (Button) {
    case mbLeft:
        return "left";
    case mbRight:
        return "right";
    case mbMiddle:
        return "middle";
    }
    return "?";
}

// Tests the bits in the order of the table, not in the order they were set: ssLeft together with
// ssCtrl gives "[Ctrl Left]", and no known bit gives "[]".
QString ShiftText(TShiftState Shift) {
    QStringList Parts;
    const QList<QPair<unsigned, QString>> Names{
        {ssShift, "Shift"}, {ssAlt, "Alt"},       {ssCtrl, "Ctrl"},    {ssLeft, "Left"},
        {ssRight, "Right"}, {ssMiddle, "Middle"}, {ssDouble, "Double"}};
    for (const auto& [Bit, Name] : Names)
        if (Shift & Bit)
            Parts << Name;
    return "[" + Parts.join(' ') + "]";
}

} // namespace

GalleryWindow::GalleryWindow(QWidget* Parent) : QWidget(Parent) {
    setWindowTitle("Component Gallery");
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(MakeButtonSection());
    auto* Lower = new QHBoxLayout;
    Lower->addWidget(MakeCompleteBoxSection());
    // The stretch of 1 gives the spare width to the event section, so the log grows with the
    // window.
    Lower->addWidget(MakeEventSection(), 1);
    Layout->addLayout(Lower);
}

QWidget* GalleryWindow::MakeButtonSection() {
    auto* Section = new QGroupBox("TControlButton: the five states, and flashing");
    auto* Layout = new QVBoxLayout(Section);
    Layout->addWidget(new QLabel("Click a button, or Tab to it and hold Space or Enter: it shows "
                                 "pressed while held and raises OnClick when let go."));

    auto* Row = new QHBoxLayout;
    const QList<QPair<TControlButtonStates, QString>> States{
        {bsDefault, "bsDefault"}, {bsInhibited, "bsInhibited"}, {bsInProcess, "bsInProcess"},
        {bsState1, "bsState1"},   {bsState2, "bsState2"},
    };
    // Makes one button with its label below it, and returns it for the caller to set its state.
    // The lambda may capture by reference because it is only called while this method runs.
    const auto AddButton = [&](const QString& Label) {
        auto* Column = new QVBoxLayout;
        auto* Button = new TControlButton;
        // SaveScreenshot() finds the default button by this name, so the label "bsDefault" must
        // stay as it is there.
        Button->setObjectName(Label);
        Button->setFixedSize(120, 48);
        Button->SetDefaultText("&Start");
        Button->SetInProcessText("Working...");
        Button->SetState1Text("Needs parts");
        Button->SetState2Text("Done && closed");
        Column->addWidget(Button);
        Column->addWidget(new QLabel(Label), 0, Qt::AlignHCenter);
        Row->addLayout(Column);
        // The flashing button goes into the list too, so the shared settings below reach it as
        // well as the five fixed states.
        FButtons << Button;
        // Label is captured by copy, since the handler outlives the string passed to AddButton.
        Button->OnClick = [this, Label](TObject*) { Log(Label + ": OnClick"); };
        return Button;
    };
    for (const auto& [State, Name] : States)
        AddButton(Name)->SetButtonState(State);
    FFlasher = AddButton("flashing");
    FFlasher->SetPressed(true);
    FFlasher->SetFlashButtonState(bsInProcess);
    FFlasher->SetFlashRate(400);
    FFlasher->SetFlashActive(true);
    Layout->addLayout(Row);

    // Settings of the buttons: colours and captions of the default and
    // in-process states, bevel width, flash rate and the flashing state.
    auto* Settings = new QHBoxLayout;
    auto* Left = new QFormLayout;
    auto* Right = new QFormLayout;
    Settings->addLayout(Left);
    Settings->addLayout(Right);
    Layout->addLayout(Settings);

    auto* Face = ColorChooser(clSilver);
    Left->addRow("Default face:", Face);
    // Connected after the chooser has its start value, so building the window pushes no colour;
    // only a later change does. The same holds for the other editors here.
    connect(Face, &QComboBox::currentIndexChanged, this, [this, Face] {
        for (auto* B : FButtons)
            B->SetDefaultBGColor(Face->currentData().toInt());
    });
    auto* Ink = ColorChooser(clNavy);
    Left->addRow("Default caption colour:", Ink);
    connect(Ink, &QComboBox::currentIndexChanged, this, [this, Ink] {
        for (auto* B : FButtons)
            B->SetDefaultTextColor(Ink->currentData().toInt());
    });
    auto* Busy = ColorChooser(clLime);
    Left->addRow("In-process face:", Busy);
    connect(Busy, &QComboBox::currentIndexChanged, this, [this, Busy] {
        for (auto* B : FButtons)
            B->SetInProcessBGColor(Busy->currentData().toInt());
    });
    auto* Caption = new QLineEdit("&Start");
    Left->addRow("Default caption:", Caption);
    connect(Caption, &QLineEdit::textChanged, this, [this](const QString& Text) {
        for (auto* B : FButtons)
            B->SetDefaultText(Text.toStdString());
    });
    auto* BusyCaption = new QLineEdit("Working...");
    Left->addRow("In-process caption:", BusyCaption);
    connect(BusyCaption, &QLineEdit::textChanged, this, [this](const QString& Text) {
        for (auto* B : FButtons)
            B->SetInProcessText(Text.toStdString());
    });

    auto* Bevel = new QSpinBox;
    Bevel->setRange(0, 9);
    Bevel->setValue(3);
    Right->addRow("Bevel width (clamped to 1..5):", Bevel);
    // The spin box allows 0 to 9 on purpose, to show the clamp. After a change the width is read
    // back from the first button: entering 9 leaves the buttons at 5, so the box is set to 5. That
    // raises valueChanged once more, and as both sides now agree the second call stops there.
    connect(Bevel, &QSpinBox::valueChanged, this, [this, Bevel](int Value) {
        for (auto* B : FButtons)
            B->SetBevelWidth(Value);
        if (Bevel->value() != FButtons.first()->BevelWidth())
            Bevel->setValue(FButtons.first()->BevelWidth());
    });
    auto* Rate = new QSpinBox;
    Rate->setRange(50, 5000);
    Rate->setSingleStep(50);
    Rate->setSuffix(" ms");
    // Read back from the button, so the box starts at the rate set above without repeating the
    // number.
    Rate->setValue(FFlasher->FlashRate());
    Right->addRow("Flash rate:", Rate);
    connect(Rate, &QSpinBox::valueChanged, this,
            [this](int Value) { FFlasher->SetFlashRate(Value); });
    auto* FlashState = new QComboBox;
    for (const auto& [State, Name] : States)
        FlashState->addItem(Name, int(State));
    // Uses the enum value as a row number, which needs States to list the states in the order of
    // their values, starting at 0. The handler below reads the value stored with the row and does
    // not depend on that order.
    FlashState->setCurrentIndex(int(bsInProcess));
    Right->addRow("Flashes to:", FlashState);
    connect(FlashState, &QComboBox::currentIndexChanged, this, [this, FlashState] {
        FFlasher->SetFlashButtonState(TControlButtonStates(FlashState->currentData().toInt()));
    });
    auto* Flashing = new QCheckBox("Flashing");
    Flashing->setChecked(true);
    Right->addRow("", Flashing);
    connect(Flashing, &QCheckBox::toggled, this, [this](bool On) { FFlasher->SetFlashActive(On); });
    auto* Pressed = new QCheckBox("Pressed colours while held (yellow on black)");
    Pressed->setChecked(true);
    Right->addRow("", Pressed);
    // Named because it is used twice: setChecked(true) ran before the connection was made, so the
    // signal did not deliver the first value and it is applied by hand below.
    const auto applyPressed = [this](bool On) {
        for (auto* B : FButtons)
            B->SetPressed(On);
    };
    connect(Pressed, &QCheckBox::toggled, this, applyPressed);
    // The box is ticked from the start: so are the buttons.
    applyPressed(Pressed->isChecked());
    return Section;
}

QWidget* GalleryWindow::MakeCompleteBoxSection() {
    auto* Section = new QGroupBox("TCompleteBox");
    auto* Layout = new QVBoxLayout(Section);
    Layout->addWidget(new QLabel("Type an operation: the first item that\n"
                                 "begins with what you typed is completed."));
    auto* Box = new TCompleteBox(Section);
    // SaveScreenshot() looks the box up by this name to type into it.
    Box->setObjectName("CompleteBox");
    Box->setAccessibleName("Operation");
    Box->lineEdit()->setAccessibleName("Operation");
    for (const char* Item :
         {"Alignment", "Alternator replacement", "Battery test", "Brake fluid flush",
          "Brake pads front", "Brake pads rear", "Cabin air filter", "Coolant flush",
          "Diagnostic scan", "Engine air filter", "Oil and filter change", "Spark plugs",
          "Timing belt", "Tire rotation", "Transmission service", "Wiper blades"})
        Box->Items().Add(Item);
    Box->SetUseComplete(true);
    Layout->addWidget(Box);
    auto* Use = new QCheckBox("UseComplete");
    Use->setChecked(true);
    connect(Use, &QCheckBox::toggled, this, [Box](bool On) { Box->SetUseComplete(On); });
    Layout->addWidget(Use);
    Box->OnKeyPress = [this](TObject*, char& Key) {
        // As an unsigned char the key is logged as a number from 0 to 255. Where char is signed,
        // byte 0xE9 converted directly to int would be -23 instead of 233. Key is a reference, and
        // the handler leaves it unchanged.
        const unsigned char Code = static_cast<unsigned char>(Key);
        Log(QStringLiteral("CompleteBox: OnKeyPress %1").arg(Code));
    };
    Layout->addStretch();
    return Section;
}

QWidget* GalleryWindow::MakeEventSection() {
    auto* Section = new QGroupBox("TcsRadioGroup and TcsCheckBox events");
    auto* Layout = new QHBoxLayout(Section);
    auto* Controls = new QVBoxLayout;
    auto* Group = new TcsRadioGroup;
    Group->setObjectName("RadioGroup1");
    Group->SetCaption("Priority");
    Group->Items().Assign({"Routine", "Urgent", "Waiting for parts"});
    Group->SetItemIndex(0);
    Controls->addWidget(Group);
    auto* Check = new TcsCheckBox;
    Check->setObjectName("CheckBox1");
    Check->SetCaption("Customer waiting");
    Controls->addWidget(Check);
    auto* Moves = new QCheckBox("Log mouse moves");
    connect(Moves, &QCheckBox::toggled, this, [this](bool On) { FLogMoves = On; });
    Controls->addWidget(Moves);
    Controls->addStretch();
    Layout->addLayout(Controls);

    // From here on Log() has somewhere to write.
    FLog = new QPlainTextEdit;
    FLog->setReadOnly(true);
    FLog->setMinimumWidth(320);
    FLog->setAccessibleName("Event log");
    Layout->addWidget(FLog, 1);

    const auto Name = [](TObject* Sender) { return Sender->objectName(); };
    // A generic lambda, so one body serves both controls; they need only have event members of the
    // same names and signatures. The handlers stay with the controls after this method returns, so
    // they copy Name instead of referring to it.
    const auto Wire = [&](auto* Control) {
        Control->OnDblClick = [this, Name](TObject* Sender) { Log(Name(Sender) + ": OnDblClick"); };
        Control->OnMouseDown = [this, Name](TObject* Sender, TMouseButton Button, TShiftState Shift,
                                            int X, int Y) {
            // The three strings go in with one arg() call, and X and Y then fill the lowest
            // markers left, %4 and %5. A left press on the check box at 10,5 with only ssLeft set
            // reads "CheckBox1: OnMouseDown left [Left] at 10,5".
            Log(QStringLiteral("%1: OnMouseDown %2 %3 at %4,%5")
                    .arg(Name(Sender), ButtonName(Button), ShiftText(Shift))
                    .arg(X)
                    .arg(Y));
        };
        Control->OnMouseUp = [this, Name](TObject* Sender, TMouseButton Button, TShiftState Shift,
                                          int X, int Y) {
            Log(QStringLiteral("%1: OnMouseUp %2 %3 at %4,%5")
                    .arg(Name(Sender), ButtonName(Button), ShiftText(Shift))
                    .arg(X)
                    .arg(Y));
        };
        Control->OnMouseMove = [this, Name](TObject* Sender, TShiftState Shift, int X, int Y) {
            // The flag is tested on each move, so ticking the box takes effect at once, and no
            // text is built while it is off.
            if (FLogMoves)
                Log(QStringLiteral("%1: OnMouseMove %2 at %3,%4")
                        .arg(Name(Sender), ShiftText(Shift))
                        .arg(X)
                        .arg(Y));
        };
    };
    Wire(Group);
    Wire(Check);
    Log("Click, double-click or right-click the radio group's frame or the check box.");
    return Section;
}

// Drops the line while FLog is still null, which is the case until MakeEventSection() has created
// it.
void GalleryWindow::Log(const QString& Line) {
    if (FLog)
        FLog->appendPlainText(Line);
}
