/*
 * Installs an accessibility factory during static initialisation, through which Qt obtains the
 * interface for a status text. That interface computes the name from the widget on each query, so
 * nothing is cached. The text-changed handler only announces that the name changed.
 */
#include "toolkit/TStatusText.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class TStatusTextAccessible : public QAccessibleWidget {
public:
    explicit TStatusTextAccessible(TStatusText* Status)
        : QAccessibleWidget(Status, QAccessible::StatusBar) {}

    QString text(QAccessible::Text T) const override {
        if (T != QAccessible::Name)
            return QAccessibleWidget::text(T);
        const QString Set = widget()->accessibleName();
        return Set.isEmpty() ? static_cast<const TStatusText*>(widget())->toPlainText() : Set;
    }
};

QAccessibleInterface* AccessibleFactory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TStatusText") && Object && Object->isWidgetType())
        return new TStatusTextAccessible(static_cast<TStatusText*>(Object));
    // Null leaves other classes to Qt's remaining factories.
    return nullptr;
}

// Before any status text exists, so that none is seen as a plain text field.
const bool AccessibleInstalled = (QAccessible::installFactory(AccessibleFactory), true);

} // namespace

TStatusText::TStatusText(QWidget* Parent) : QTextEdit(Parent) {
    Q_UNUSED(AccessibleInstalled);
    connect(this, &QTextEdit::textChanged, this, [this] {
        // A name that was set hides the text, so a text change does not alter what is reported.
        if (!QAccessible::isActive() || !accessibleName().isEmpty())
            return;
        QAccessibleEvent Event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&Event);
    });
}
