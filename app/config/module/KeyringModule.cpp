// The keyring module: the password's QtKeychain jobs, loaded by app/config's
// Keyring on first use (see KeyringJobs.h).

#include "app/config/KeyringJobs.h"

#include <QObject>
#include <QString>

#include <qt6keychain/keychain.h>

namespace {

std::string OneLine(const QString& Text) {
    return Text.simplified().toStdString();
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
void Run(QKeychain::Job* Job, const std::string& Key, QObject* Context,
         std::function<void(QKeychain::Job&)> Done) {
    Job->setAutoDelete(true);
    Job->setInsecureFallback(false);
    Job->setKey(QString::fromStdString(Key));
    QObject::connect(Job, &QKeychain::Job::finished, Context,
                     [Done = std::move(Done)](QKeychain::Job* Finished) { Done(*Finished); });
    Job->start();
}

void Read(const std::string& Key, QObject* Context, TKeyringDone Done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromUtf8(KeyringService));
    Run(job, Key, Context, [job, Done = std::move(Done)](QKeychain::Job& Finished) {
        TKeyringAnswer answer = AnswerOf(Finished);
        if (answer.Status == ksDone)
            answer.Password = job->textData().toStdString();
        Done(answer);
    });
}

void Write(const std::string& Key, const std::string& Password, QObject* Context,
           TKeyringDone Done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromUtf8(KeyringService));
    job->setTextData(QString::fromStdString(Password));
    Run(job, Key, Context,
        [Done = std::move(Done)](QKeychain::Job& Finished) { Done(AnswerOf(Finished)); });
}

void Delete(const std::string& Key, QObject* Context, TKeyringDone Done) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromUtf8(KeyringService));
    Run(job, Key, Context, [Done = std::move(Done)](QKeychain::Job& Finished) {
        TKeyringAnswer answer = AnswerOf(Finished);
        if (answer.Status == ksNotFound)
            answer = {ksDone, {}, {}};
        Done(answer);
    });
}

constexpr TKeyringJobs Jobs{TKeyringJobs::CurrentVersion, Read, Write, Delete};

} // namespace

extern "C" __attribute__((visibility("default"))) const TKeyringJobs* rh_keyring_jobs() {
    return &Jobs;
}
