#include "app/config/Keyring.h"

#include "app/config/KeyringJobs.h"
#include "toolkit/ProgramModule.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QPointer>
#include <QUrl>

namespace {

QString Text(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

std::string OneLine(const QString& Text) {
    QString line = Text.simplified();
    return line.toStdString();
}

// The QtKeychain jobs, from the keyring module loaded on first use; null
// with Error when it cannot be loaded.
const TKeyringJobs* Jobs(std::string& Error) {
    static std::string error;
    static const TKeyringJobs* const jobs = []() -> const TKeyringJobs* {
        const auto entry = reinterpret_cast<TKeyringJobsEntry>(
            ProgramModuleSymbol(KeyringModuleFile, KeyringJobsSymbol, error));
        const TKeyringJobs* found = entry ? entry() : nullptr;
        if (entry && (!found || found->Version != TKeyringJobs::CurrentVersion))
            error = std::string(KeyringModuleFile) + " does not belong to this program";
        return error.empty() ? found : nullptr;
    }();
    if (!jobs)
        Error = "the keyring module cannot be loaded: " + error;
    return jobs;
}

// Done with Answer through Context's event loop, as every answer comes.
void AnswerLater(QObject* Context, const TKeyringAnswer& Answer, TKeyringDone Done) {
    QMetaObject::invokeMethod(
        Context, [Answer, Done = std::move(Done)] { Done(Answer); }, Qt::QueuedConnection);
}

// Without the module no store can be reached: ksNoService, with the cause.
bool ModuleMissing(QObject* Context, TKeyringDone& Done, const TKeyringJobs*& Found) {
    std::string error;
    Found = Jobs(error);
    if (Found)
        return false;
    TKeyringAnswer answer;
    answer.Why = error;
    AnswerLater(Context, answer, std::move(Done));
    return true;
}

} // namespace

std::string KeyringKey(const TKeyringEntry& Entry) {
    const auto part = [](const std::string& Value) {
        return QUrl::toPercentEncoding(Text(Value), " !\"#$&'()*+,:;<=>?[\\]^`{|}~").toStdString();
    };
    return part(Entry.Product) + "/" + part(Entry.Server) + "@" + part(Entry.Host);
}

void KeyringRead(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    const TKeyringJobs* jobs = nullptr;
    if (!ModuleMissing(Context, Done, jobs))
        jobs->Read(KeyringKey(Entry), Context, std::move(Done));
}

void KeyringWrite(const TKeyringEntry& Entry, const std::string& Password, QObject* Context,
                  TKeyringDone Done) {
    const TKeyringJobs* jobs = nullptr;
    if (!ModuleMissing(Context, Done, jobs))
        jobs->Write(KeyringKey(Entry), Password, Context, std::move(Done));
}

void KeyringDelete(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    const TKeyringJobs* jobs = nullptr;
    if (!ModuleMissing(Context, Done, jobs))
        jobs->Delete(KeyringKey(Entry), Context, std::move(Done));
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
        AnswerLater(Context, answer, std::move(Done));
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
