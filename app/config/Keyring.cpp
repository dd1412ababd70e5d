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

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

QString Text(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

std::string OneLine(const QString& Text) {
    QString line = Text.simplified();
    return line.toStdString();
}

// The session bus. Its first use starts Qt's D-Bus thread, whose own data
// only that thread still holds while it ends at exit; LeakSanitizer skips a
// thread that is ending and then reports that data as lost, now and then. So
// what Qt allocates here is not counted as a leak.
QDBusConnection SessionBus() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler notCounted;
#endif
    return QDBusConnection::sessionBus();
}

// Whether the keyring module has been looked for (found or not).
std::atomic<bool> ModuleTried{false};

// The QtKeychain jobs, from the keyring module loaded on first use; null
// with Error when it cannot be loaded.
const TKeyringJobs* Jobs(std::string& Error) {
    static std::string error;
    static const TKeyringJobs* const jobs = []() -> const TKeyringJobs* {
        const TKeyringJobs* found =
            ProgramModuleJobs<TKeyringJobs>(KeyringModuleFile, KeyringJobsSymbol, error);
        ModuleTried = true;
        return found;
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

    QDBusConnection bus = SessionBus();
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

using TJobStart = std::function<void(const TKeyringJobs& Jobs, TKeyringDone Done)>;

// Starts a job through the module; without it no store can be reached:
// ksNoService, with the cause. The module's first load waits for the next
// turn of Context's event loop, so a window that looks its password up as
// it starts is on the screen before the libraries under QtKeychain load.
void StartJob(QObject* Context, TKeyringDone Done, TJobStart Start) {
    auto run = [Context, Done = std::move(Done), Start = std::move(Start)] {
        // QtKeychain's jobs use the same bus.
        SessionBus();
        std::string error;
        if (const TKeyringJobs* jobs = Jobs(error)) {
            Start(*jobs, Done);
            return;
        }
        TKeyringAnswer answer;
        answer.Why = error;
        AnswerLater(Context, answer, Done);
    };
    if (ModuleTried)
        run();
    else
        QMetaObject::invokeMethod(Context, std::move(run), Qt::QueuedConnection);
}

} // namespace

std::string KeyringKey(const TKeyringEntry& Entry) {
    const auto part = [](const std::string& Value) {
        return QUrl::toPercentEncoding(Text(Value), " !\"#$&'()*+,:;<=>?[\\]^`{|}~").toStdString();
    };
    return part(Entry.Product) + "/" + part(Entry.Server) + "@" + part(Entry.Host);
}

void KeyringRead(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    // A read whose unlock prompt was dismissed finds nothing: the entry is
    // there, in a collection that stayed locked.
    TKeyringDone answered = [Entry, Context = QPointer<QObject>(Context),
                             Done = std::move(Done)](const TKeyringAnswer& Answer) {
        if (Answer.Status != ksNotFound || !Context)
            return Done(Answer);
        std::string why;
        const bool asked = SearchItems(
            Entry, Context, why,
            [Answer,
             Done](const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>>& Reply) {
                if (Reply.isError() || Reply.argumentAt<1>().isEmpty())
                    return Done(Answer);
                Done({ksNotUnlocked, {}, "the keyring is locked"});
            });
        if (!asked)
            Done(Answer);
    };
    StartJob(Context, std::move(answered),
             [Key = KeyringKey(Entry), Context](const TKeyringJobs& Jobs, TKeyringDone Done) {
                 Jobs.Read(Key, Context, std::move(Done));
             });
}

void KeyringWrite(const TKeyringEntry& Entry, const std::string& Password, QObject* Context,
                  TKeyringDone Done) {
    StartJob(
        Context, std::move(Done),
        [Key = KeyringKey(Entry), Password, Context](const TKeyringJobs& Jobs, TKeyringDone Done) {
            Jobs.Write(Key, Password, Context, std::move(Done));
        });
}

void KeyringDelete(const TKeyringEntry& Entry, QObject* Context, TKeyringDone Done) {
    StartJob(Context, std::move(Done),
             [Key = KeyringKey(Entry), Context](const TKeyringJobs& Jobs, TKeyringDone Done) {
                 Jobs.Delete(Key, Context, std::move(Done));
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
        AnswerLater(Context, answer, std::move(Done));
    }
}
