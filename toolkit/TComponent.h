#pragma once

#include <QObject>

// The toolkit's object base: a sender of events is any QObject.
using TObject = QObject;

// A non-visual component. Its owner is its Qt parent, so owned components are
// freed with their owner.
class TComponent : public QObject {
    Q_OBJECT
public:
    explicit TComponent(QObject* Owner) : QObject(Owner) {}
    QObject* Owner() const { return parent(); }
};
