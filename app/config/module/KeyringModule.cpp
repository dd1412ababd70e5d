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
