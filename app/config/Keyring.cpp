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

bool DismissedPrompt(const QString& Why) {
    for (const char* word : {"dismiss", "cancel", "prompt"})
        if (Why.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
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
    case QKeychain::AccessDeniedByUser:
        answer.Status = ksNotUnlocked;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::CouldNotDeleteEntry:
        answer.Status = ksRefused;
        break;
    default:
        // QtKeychain names no bus, no service and a service that fails alike;
        // only its words tell an unlock prompt the user dismissed.
        answer.Status = DismissedPrompt(Job.errorString()) ? ksNotUnlocked : ksNoService;
    }
    answer.Why = OneLine(Job.errorString());
    return answer;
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
    Run(job, Entry, Context, [job, Done = std::move(Done)](QKeychain::Job& Finished) {
        TKeyringAnswer answer = AnswerOf(Finished);
        if (answer.Status == ksDone)
            answer.Password = job->textData().toStdString();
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
    // The Secret Service tells without a prompt which of the matching items
    // are locked. The attributes are the ones QtKeychain files its entries
    // under on the Secret Service.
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
        TKeyringAnswer answer;
        answer.Why = "no D-Bus session bus";
        if (bus.lastError().isValid())
            answer.Why += ": " + OneLine(bus.lastError().message());
        // Still through the event loop, as every answer comes.
        QMetaObject::invokeMethod(
            Context, [answer, Done] { Done(answer); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(search), Context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, Context,
        [Entry, Context = QPointer<QObject>(Context), Done](QDBusPendingCallWatcher* Call) {
            Call->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *Call;
            TKeyringAnswer answer;
            if (reply.isError()) {
                answer.Why = OneLine(reply.error().message());
                Done(answer);
            } else if (!reply.argumentAt<0>().isEmpty()) {
                if (Context)
                    KeyringRead(Entry, Context, Done);
            } else if (!reply.argumentAt<1>().isEmpty()) {
                answer.Status = ksRefused;
                answer.Why = "the keyring is locked";
                Done(answer);
            } else {
                answer.Status = ksNotFound;
                Done(answer);
            }
        });
}
