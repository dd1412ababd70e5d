#include "app/config/Keyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <qt6keychain/keychain.h>

namespace {

QString Text(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

std::string OneLine(const QString& Text) {
    QString line = Text.simplified();
    return line.toStdString();
}

TKeyringAnswer AnswerOf(const QKeychain::Job& Job) {
    TKeyringAnswer answer;
    switch (Job.error()) {
    case QKeychain::NoError:
        answer.Status = ksDone;
        return answer;
    case QKeychain::EntryNotFound:
        answer.Status = ksNotFound;
        break;
    // A collection that stays locked after the store offered to unlock it
    // (the user dismissed the prompt, or no prompt could be shown): the
    // Secret Service's "is locked", KWallet's wallet not opened or access
    // denied.
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        answer.Status = ksNotUnlocked;
        break;
    case QKeychain::CouldNotDeleteEntry:
        answer.Status = ksRefused;
        break;
    default:
        answer.Status = ksNoService;
    }
    answer.Why = OneLine(Job.errorString());
    return answer;
}

using TSearchDone = std::function<void(
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>>& Reply)>;

// Asks the Secret Service, without a prompt, which of the items filed under
// Entry are unlocked and which locked; Done gets its reply on Context's
// thread. False when there is no session bus (Why says so).
bool SearchItems(const TKeyringEntry& Entry, QObject* Context, std::string& Why, TSearchDone Done) {
    // The attributes are the ones QtKeychain files its entries under on the
    // Secret Service.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("user"), Text(KeyringKey(Entry)));
    attributes.insert(QStringLiteral("server"), QString::fromUtf8(KeyringService));
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Why = "no D-Bus session bus";
        if (bus.lastError().isValid())
            Why += ": " + OneLine(bus.lastError().message());
        return false;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(search), Context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, Context,
                     [Done = std::move(Done)](QDBusPendingCallWatcher* Call) {
                         Call->deleteLater();
                         Done(*Call);
                     });
    return true;
}

// Runs Job, then Done with its answer on Context's thread. The job deletes
// itself when it has finished, also when Context is gone by then.
void Run(QKeychain::Job* Job, const TKeyringEntry& Entry, QObject* Context,
         std::function<void(QKeychain::Job&)> Done) {
    Job->setAutoDelete(true);
    Job->setInsecureFallback(false);
    Job->setKey(Text(KeyringKey(Entry)));
    QObject::connect(Job, &QKeychain::Job::finished, Context,
                     [Done = std::move(Done)](QKeychain::Job* Finished) { Done(*Finished); });
    Job->start();
}

} // namespace

std::string KeyringKey(const TKeyringEntry& Entry) {
    const auto part = [](const std::string& Value) {
        return QUrl::toPercentEncoding(Text(Value), " !\"#$&'()*+,:;<=>?[\\]^`{|}~").toStdString();
    };
    return part(Entry.Product) + "/" + part(Entry.Server) + "@" + part(Entry.Host);
}

void KeyringRead(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromUtf8(KeyringService));
    Run(job, Entry, Context,
        [job, Entry, Context = QPointer<QObject>(Context),
         Done = std::move(Done)](QKeychain::Job& Finished) {
            TKeyringAnswer answer = AnswerOf(Finished);
            if (answer.Status == ksDone)
                answer.Password = job->textData().toStdString();
            if (answer.Status != ksNotFound || !Context)
                return Done(answer);
            // A read whose unlock prompt was dismissed finds nothing: the
            // entry is there, in a collection that stayed locked.
            std::string why;
            const bool asked =
                SearchItems(Entry, Context, why,
                            [answer, Done](const QDBusPendingReply<QList<QDBusObjectPath>,
                                                                   QList<QDBusObjectPath>>& Reply) {
                                if (Reply.isError() || Reply.argumentAt<1>().isEmpty())
                                    return Done(answer);
                                Done({ksNotUnlocked, {}, "the keyring is locked"});
                            });
            if (!asked)
                Done(answer);
        });
}

void KeyringWrite(const TKeyringEntry& Entry, const std::string& Password, QObject* Context,
                  TKeyringDone Done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromUtf8(KeyringService));
    job->setTextData(Text(Password));
    Run(job, Entry, Context,
        [Done = std::move(Done)](QKeychain::Job& Finished) { Done(AnswerOf(Finished)); });
}

void KeyringDelete(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromUtf8(KeyringService));
    Run(job, Entry, Context, [Done = std::move(Done)](QKeychain::Job& Finished) {
        TKeyringAnswer answer = AnswerOf(Finished);
        if (answer.Status == ksNotFound)
            answer = {ksDone, {}, {}};
        Done(answer);
    });
}

void KeyringReadWithoutPrompt(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    std::string why;
    const bool asked = SearchItems(
        Entry, Context, why,
        [Entry, Context = QPointer<QObject>(Context),
         Done](const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>>& Reply) {
            TKeyringAnswer answer;
            if (Reply.isError()) {
                answer.Why = OneLine(Reply.error().message());
                Done(answer);
            } else if (!Reply.argumentAt<0>().isEmpty()) {
                if (Context)
                    KeyringRead(Entry, Context, Done);
            } else if (!Reply.argumentAt<1>().isEmpty()) {
                answer.Status = ksRefused;
                answer.Why = "the keyring is locked";
                Done(answer);
            } else {
                answer.Status = ksNotFound;
                Done(answer);
            }
        });
    if (!asked) {
        TKeyringAnswer answer;
        answer.Why = why;
        // Still through the event loop, as every answer comes.
        QMetaObject::invokeMethod(
            Context, [answer, Done] { Done(answer); }, Qt::QueuedConnection);
    }
}
