/*
 * Turns the posted XML into a checked request in one forward pass. The reader checks the root,
 * walks the sessions below it and collects the wanted leaf texts by name in one table. Only after
 * the whole document has proved well-formed are the required names checked, the fields filled and
 * the record ID cut out of the selection. Any step that fails records one reason and returns
 * false, which the callers pass straight up.
 */
#include "RequestDocument.h"

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

// Good for one document: the stream position and the collected values are not reset, so each parse
// makes its own reader.
class RequestReader {
public:
    explicit RequestReader(const QByteArray& body) : Xml(body) {}

    bool Read(RequestDocument& request) {
        if (!ReadRoot())
            return false;
        // readNextStartElement returns false both at the end of the parent element and on an
        // error, so the loop's end alone doesn't mean success; hasError decides further down.
        while (Xml.readNextStartElement()) {
            if (Xml.name() == u"Session" && Xml.prefix().isEmpty()) {
                if (!ReadSession())
                    return false;
            } else {
                Xml.skipCurrentElement();
            }
        }
        // Reads on past the root's end tag, so that malformed text after it is also reported.
        // atEnd turns true on an error too, which ends the loop.
        while (!Xml.atEnd())
            Xml.readNext();
        if (Xml.hasError())
            return Fail(QString());

        // Only presence is checked: an element that is there but empty passes.
        static const char* const required[] = {"Product", "Server", "Password",
                                               "Object",  "Group",  "Selection"};
        for (const char* name : required)
            if (!Values.contains(QLatin1String(name)))
                return Fail(QStringLiteral("element %1 missing").arg(QLatin1String(name)));

        request.Product = Values.value(QStringLiteral("Product"));
        request.Server = Values.value(QStringLiteral("Server"));
        request.Password = Values.value(QStringLiteral("Password"));
        request.Object = Values.value(QStringLiteral("Object"));
        request.Group = Values.value(QStringLiteral("Group"));
        return ParseSelection(Values.value(QStringLiteral("Selection")), request.Id);
    }

    QString Error;

private:
    // Stops on the root's start tag, where the caller's loop over its children must begin. A DTD
    // can only come before the root, so refusing it here is enough, and entities declared in the
    // document never come into play.
    bool ReadRoot() {
        while (!Xml.atEnd()) {
            const auto token = Xml.readNext();
            if (token == QXmlStreamReader::DTD)
                return Fail(QStringLiteral("document type declarations are not accepted"));
            if (token == QXmlStreamReader::StartElement)
                break;
        }
        if (Xml.hasError())
            return Fail(QString());
        if (Xml.atEnd())
            return Fail(QStringLiteral("empty document"));
        // The prefix must be literally quorv and be bound to a namespace, but which namespace it
        // is doesn't matter.
        if (Xml.name() != u"Request" || Xml.prefix() != u"quorv" || Xml.namespaceUri().isEmpty())
            return Fail(QStringLiteral("root element must be quorv:Request"));
        return true;
    }

    // Connection and GetSet may come in either order. Each accepts only its own leaves, so a
    // Product inside GetSet is skipped and later counts as missing.
    bool ReadSession() {
        while (Xml.readNextStartElement()) {
            if (Xml.name() == u"Connection" && Xml.prefix().isEmpty()) {
                if (!ReadLeaves({u"Product", u"Server", u"Password"}))
                    return false;
            } else if (Xml.name() == u"GetSet" && Xml.prefix().isEmpty()) {
                if (!ReadLeaves({u"Object", u"Group", u"Selection"}))
                    return false;
            } else {
                Xml.skipCurrentElement();
            }
        }
        // True when the element simply ended; on a stream error Fail supplies the false.
        return !Xml.hasError() || Fail(QString());
    }

    // Reads the wanted text-only children of the current element; others are skipped.
    bool ReadLeaves(std::initializer_list<QStringView> wanted) {
        while (Xml.readNextStartElement()) {
            const QString name = Xml.name().toString();
            if (!Xml.prefix().isEmpty() ||
                std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
                Xml.skipCurrentElement();
                continue;
            }
            // A child element inside a wanted leaf raises a reader error instead of being dropped
            // or merged into the text.
            const QString text = Xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (Xml.hasError())
                return Fail(QString());
            // Which of two copies would count is anybody's guess, so neither does.
            if (Values.contains(name))
                return Fail(QStringLiteral("element %1 given twice").arg(name));
            Values.insert(name, text);
        }
        return !Xml.hasError() || Fail(QString());
    }

    // The head is 12 characters long, so WITH ID EQ '123' with its 16 gives 16 - 12 - 1 = 3
    // characters of ID. The size test refuses the bare head, whose one apostrophe would otherwise
    // count as both the opening and the closing one.
    bool ParseSelection(const QString& selection, QString& id) {
        static const QString head = QStringLiteral("WITH ID EQ '");
        if (!selection.startsWith(head) || !selection.endsWith(u'\'') ||
            selection.size() < head.size() + 1)
            return Fail(QStringLiteral("Selection must be WITH ID EQ 'number'"));
        id = selection.mid(head.size(), selection.size() - head.size() - 1);
        if (id.contains(u'\''))
            return Fail(QStringLiteral("Selection must be WITH ID EQ 'number'"));
        return true;
    }

    // An empty reason means the stream reader failed, and its own message is used with the line
    // number. Always returns false, so callers can return the call itself.
    bool Fail(const QString& reason) {
        Error = reason.isEmpty() ? QStringLiteral("XML error at line %1: %2")
                                       .arg(Xml.lineNumber())
                                       .arg(Xml.errorString())
                                 : reason;
        return false;
    }

    QXmlStreamReader Xml;
    // Shared by all sessions of the document, so a name repeated in a second Session is refused as
    // a duplicate too.
    QHash<QString, QString> Values;
};

} // namespace

bool RequestDocument::Parse(const QByteArray& body, RequestDocument& request, QString& error) {
    RequestReader reader(body);
    // Filled on the side, so a failed parse leaves the caller's request as it was.
    RequestDocument parsed;
    if (!reader.Read(parsed)) {
        error = reader.Error;
        return false;
    }
    request = parsed;
    return true;
}
