// The program's modules are found beside the program (the build tree's
// lib/.../repair-history, as an installation's), and a module that cannot be
// used is named with its cause instead of ending the program; without the TLS
// module a TLS connection fails with a clear error.

#include "tests/support/ProgramRun.h"
#include "toolkit/ProgramModule.h"
#include "toolkit/TTlsSession.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The child's part of tlsWithoutItsModule: makes a context, the step that
// loads the TLS module, and prints what was raised.
int MakeTlsContext() {
    try {
        TTlsContext context("");
        std::puts("made");
        return 0;
    } catch (const ETlsError& E) {
        std::puts(E.what());
        return 3;
    }
}

} // namespace

class TestProgramModule : public QObject {
    Q_OBJECT
private slots:
    void findsTheProgramsModule_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("symbol");
        QTest::newRow("keyring") << QByteArray("repair-history-keyring.so")
                                 << QByteArray("rh_keyring_jobs");
        QTest::newRow("tls") << QByteArray("repair-history-tls.so") << QByteArray("rh_tls_jobs");
    }
    void findsTheProgramsModule() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, symbol);
        std::string error;
        void* first = ProgramModuleSymbol(file.constData(), symbol.constData(), error);
        QVERIFY2(first, error.c_str());
        // Asked again: the same module, still loaded.
        QCOMPARE(ProgramModuleSymbol(file.constData(), symbol.constData(), error), first);
    }

    // A copy of this test in a folder with no modules beside it: making a TLS
    // context there raises the clear error instead of ending the program.
    void tlsWithoutItsModule() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir().mkpath(folder.filePath("bin")));
        const QString copy = folder.filePath("bin/tst_ProgramModule");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RH_MAKE_TLS_CONTEXT", "1");
        const ProgramRun run = RunProgram(copy, {}, env, 30000);
        QCOMPARE(run.ExitCode, 3);
        const QByteArray said = run.Out.trimmed();
        QVERIFY2(said.startsWith("TLS is not available: "), said.constData());
        QVERIFY2(said.contains("repair-history-tls.so"), said.constData());
    }

    void unusableModuleIsNamed_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("symbol");
        QTest::addColumn<QByteArray>("named");
        QTest::newRow("missing") << QByteArray("repair-history-none.so") << QByteArray("x")
                                 << QByteArray("repair-history-none.so");
        QTest::newRow("another program's")
            << QByteArray("repair-history-keyring.so") << QByteArray("rh_no_such_table")
            << QByteArray("rh_no_such_table");
    }
    void unusableModuleIsNamed() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, symbol);
        QFETCH(QByteArray, named);
        std::string error;
        QVERIFY(!ProgramModuleSymbol(file.constData(), symbol.constData(), error));
        QVERIFY2(error.find(named.toStdString()) != std::string::npos, error.c_str());
    }
};

int main(int argc, char** argv) {
    if (std::getenv("RH_MAKE_TLS_CONTEXT"))
        return MakeTlsContext();
    QCoreApplication app(argc, argv);
    TestProgramModule test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ProgramModule.moc"
