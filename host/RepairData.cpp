/*
 * Reads repair orders from XML into a hash of groups, which hold their orders by id, and looks
 * them up there. DataReader walks the document once, front to back: Read handles the root and the
 * groups, ReadOrder and ReadLine go one level deeper, and both must consume their element to its
 * end before the caller can go on. The first fault ends the walk with one message. RepairData
 * takes over the result only after a complete read, so a failed load keeps the earlier data.
 */
#include "RepairData.h"

#include "CheckedFile.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

bool IsIsoDate(const QString& text) {
    // The pattern fixes the form and QDate checks the calendar: 2023-02-30 passes the first test
    // and fails the second.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return pattern.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

class DataReader {
public:
    explicit DataReader(const QByteArray& bytes) : Xml(bytes) {}

    bool Read(QString& objectName, QHash<QString, QHash<QString, RepairOrder>>& groups) {
        // Skips what precedes the root element. Refusing a DTD also rules out entities declared in
        // the document.
        while (Xml.readNext() != QXmlStreamReader::StartElement && !Xml.atEnd()) {
            if (Xml.tokenType() == QXmlStreamReader::DTD)
                return Fail(QStringLiteral("document type declarations are not accepted"));
        }
        if (Xml.hasError() || Xml.atEnd())
            return Fail(QString());
        if (Xml.name() != u"RepairHistory")
            return Fail(QStringLiteral("root element must be RepairHistory"));
        objectName = Xml.attributes().value(QLatin1String("object")).toString();
        if (objectName.isEmpty())
            objectName = QStringLiteral("MyServiceHistory");
        if (!IsElementName(objectName))
            return Fail(QStringLiteral("object '%1' is not an element name").arg(objectName));

        // readNextStartElement returns false at the end of the current element but also on a parse
        // error, so the end of such a loop proves nothing until hasError has been asked.
        while (Xml.readNextStartElement()) {
            if (Xml.name() != u"Group")
                return Unexpected();
            const QString name = Xml.attributes().value(QLatin1String("name")).toString();
            if (name.isEmpty())
                return Fail(QStringLiteral("Group without a name"));
            if (groups.contains(name))
                return Fail(QStringLiteral("Group '%1' listed twice").arg(name));
            // Creates the entry even for a Group without orders. The reference stays valid because
            // the next insertion into groups comes only after the inner loop.
            auto& orders = groups[name];
            while (Xml.readNextStartElement()) {
                if (Xml.name() != u"RepairOrder")
                    return Unexpected();
                RepairOrder order;
                if (!ReadOrder(order))
                    return false;
                if (orders.contains(order.Id))
                    return Fail(QStringLiteral("RepairOrder '%1' listed twice in group '%2'")
                                    .arg(order.Id, name));
                orders.insert(order.Id, order);
            }
        }
        // Reads on past the root, so that a second root element or stray text there shows up as a
        // parse error.
        while (!Xml.atEnd())
            Xml.readNext();
        if (Xml.hasError())
            return Fail(QString());
        if (groups.isEmpty())
            return Fail(QStringLiteral("no Group listed"));
        return true;
    }

    QString Error;

private:
    static bool IsElementName(const QString& name) {
        static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
        return pattern.match(name).hasMatch();
    }

    // Children may come in any order. Lines and comments collect as listed, while a repeated
    // single field such as Mileage keeps its last value.
    bool ReadOrder(RepairOrder& order) {
        order.Id = Xml.attributes().value(QLatin1String("id")).toString();
        if (order.Id.isEmpty())
            return Fail(QStringLiteral("RepairOrder without an id"));
        while (Xml.readNextStartElement()) {
            // This is a view into the reader's data, good only until the next read, so the
            // comparisons come before Text or ReadLine moves on.
            const auto name = Xml.name();
            if (name == u"Line") {
                RepairLine line;
                if (!ReadLine(line))
                    return false;
                order.Lines.append(line);
            } else if (name == u"Comment") {
                order.Comments.append(Text());
            } else if (name == u"RONumber") {
                order.RONumber = Text();
            } else if (name == u"DateOpened") {
                order.DateOpened = Text();
            } else if (name == u"DateClosed") {
                order.DateClosed = Text();
            } else if (name == u"Mileage") {
                order.Mileage = Text();
            } else {
                return Unexpected();
            }
            // Text has no failure result of its own; a nested element or broken markup shows only
            // in the reader's error state.
            if (Xml.hasError())
                return Fail(QString());
        }
        if (Xml.hasError())
            return Fail(QString());
        // Checked after the loop, when all children have been seen. A missing DateOpened is empty
        // and fails here, whereas DateClosed may be absent.
        if (!IsIsoDate(order.DateOpened))
            return Fail(
                QStringLiteral("RepairOrder '%1': DateOpened must be yyyy-mm-dd").arg(order.Id));
        if (!order.DateClosed.isEmpty() && !IsIsoDate(order.DateClosed))
            return Fail(
                QStringLiteral("RepairOrder '%1': DateClosed must be yyyy-mm-dd").arg(order.Id));
        return true;
    }

    bool ReadLine(RepairLine& line) {
        while (Xml.readNextStartElement()) {
            const auto name = Xml.name();
            // Picks the member to fill by element name, with null for an unknown one. The amounts
            // are stored as text, without a number check.
            QString* field = name == u"SAN"             ? &line.SAN
                             : name == u"TechNumber"    ? &line.TechNumber
                             : name == u"OpCode"        ? &line.OpCode
                             : name == u"OpDescription" ? &line.OpDescription
                             : name == u"PartsAmount"   ? &line.PartsAmount
                             : name == u"LaborAmount"   ? &line.LaborAmount
                                                        : nullptr;
            if (!field)
                return Unexpected();
            *field = Text();
            if (Xml.hasError())
                return Fail(QString());
        }
        // Fail returns false, so this is true after a proper end and otherwise false with Error
        // set.
        return !Xml.hasError() || Fail(QString());
    }

    // Reads through the end tag, which leaves the loops above ready for the next sibling.
    QString Text() { return Xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement); }

    bool Unexpected() {
        return Fail(QStringLiteral("unexpected element %1").arg(Xml.name().toString()));
    }

    bool Fail(const QString& reason) {
        const QString what = reason.isEmpty() ? Xml.errorString() : reason;
        Error = QStringLiteral("line %1: %2").arg(Xml.lineNumber()).arg(what);
        return false;
    }

    QXmlStreamReader Xml;
};

} // namespace

bool RepairData::Load(const QString& fileName, QString& error) {
    QByteArray bytes;
    if (!ReadCheckedFile(QStringLiteral("--data"), fileName, MaxDataFileBytes, bytes, error))
        return false;
    if (!LoadFromBytes(bytes, error)) {
        error = fileName + QStringLiteral(", ") + error;
        return false;
    }
    return true;
}

bool RepairData::LoadFromBytes(const QByteArray& bytes, QString& error) {
    DataReader reader(bytes);
    QString objectName;
    QHash<QString, QHash<QString, RepairOrder>> groups;
    if (!reader.Read(objectName, groups)) {
        error = reader.Error;
        return false;
    }
    FObjectName = objectName;
    FGroups = std::move(groups);
    return true;
}

// Null means an unknown group or an unknown id alike. The pointer leads into FGroups, so it must
// not be used after another successful load.
const RepairOrder* RepairData::Find(const QString& group, const QString& id) const {
    const auto g = FGroups.constFind(group);
    if (g == FGroups.constEnd())
        return nullptr;
    const auto o = g->constFind(id);
    return o == g->constEnd() ? nullptr : &*o;
}
