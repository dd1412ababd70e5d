// The program's modules are found beside the program (the build tree's
// lib/.../repair-history, as an installation's), and a module that cannot be
// used is named with its cause instead of ending the program.

#include "toolkit/ProgramModule.h"

#include <QtTest>

#include <string>

class TestProgramModule : public QObject {
    Q_OBJECT
private slots:
    void findsTheProgramsModule() {
        std::string error;
        void* first = ProgramModuleSymbol("repair-history-keyring.so", "rh_keyring_jobs", error);
        QVERIFY2(first, error.c_str());
        // Asked again: the same module, still loaded.
        QCOMPARE(ProgramModuleSymbol("repair-history-keyring.so", "rh_keyring_jobs", error), first);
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

QTEST_GUILESS_MAIN(TestProgramModule)
#include "tst_ProgramModule.moc"
