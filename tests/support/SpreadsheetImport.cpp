/*
 * Converts files with a headless LibreOffice run and reads the resulting flat XML back into rows
 * of cells. ConvertToFlatSheets leaves one .fods per input in the out folder, and the caller
 * passes such a path to ReadFlatSheet, which streams through the XML and appends to the given
 * sheet without clearing it. Both report failure by returning false, with the reason for a failed
 * process, file or parse in Why.
 */
#include "tests/support/SpreadsheetImport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <unistd.h>

// The first table of a flat OpenDocument spreadsheet, row by row; a cell's
// paragraphs joined by LF.
bool ReadFlatSheet(const QString& Path, Sheet& Out, QString& Why) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        Why = Path + ": " + file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    int tables = 0;
    SheetCell* cell = nullptr;
    int repeat = 1;
    bool firstParagraph = true;
    bool inParagraph = false;
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.qualifiedName();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (name == u"table:table") {
                ++tables;
            } else if (tables != 1) {
                continue;
            } else if (name == u"table:table-row") {
                Out.emplace_back();
            } else if (name == u"table:table-cell" || name == u"table:covered-table-cell") {
                // A missing attribute reads as 0 and is raised to 1. The upper bound keeps the
                // long run of empty cells that can fill a row to the sheet's edge small: 16384
                // repeats become 64 cells.
                repeat =
                    std::clamp(attributes.value("table:number-columns-repeated").toInt(), 1, 64);
                // This pointer into the row stays valid only until the row grows, so nothing is
                // added to the row before the cell's end element clears it.
                cell = &Out.back().emplace_back();
                cell->Formula = attributes.value("table:formula").toString();
                cell->Type = attributes.value("office:value-type").toString();
                firstParagraph = true;
            } else if (cell && name == u"text:p") {
                inParagraph = true;
                if (!firstParagraph)
                    cell->Text += '\n';
                firstParagraph = false;
            } else if (cell && name == u"text:s") {
                // The format collapses runs of spaces and writes them as this element: a count of
                // 3 adds three spaces, and no count means one.
                cell->Text += QString(std::max(1, attributes.value("text:c").toInt()), ' ');
            } else if (cell && name == u"text:tab") {
                cell->Text += '\t';
            } else if (cell && name == u"text:line-break") {
                cell->Text += '\n';
            }
        } else if (xml.isCharacters() && cell && inParagraph) {
            // The paragraph check drops the whitespace that indents the XML between elements.
            cell->Text += xml.text();
        } else if (xml.isEndElement() && name == u"text:p") {
            inParagraph = false;
        } else if (xml.isEndElement() && cell &&
                   (name == u"table:table-cell" || name == u"table:covered-table-cell")) {
            // A copy is needed because push_back may reallocate the row and leave cell dangling.
            // The cell itself is already in the row, so a repeat of 3 adds two copies.
            const SheetCell done = *cell;
            for (int i = 1; i < repeat; ++i)
                Out.back().push_back(done);
            cell = nullptr;
        }
    }
    if (xml.hasError()) {
        Why = Path + ": " + xml.errorString();
        return false;
    }
    return tables > 0;
}

QString SofficeProgram() {
    return QStandardPaths::findExecutable("soffice");
}

bool ConvertToFlatSheets(const QString& Folder, const QStringList& Files, QString& Why,
                         const QString& InFilter) {
    const QString soffice = SofficeProgram();
    if (soffice.isEmpty()) {
        Why = "soffice (LibreOffice Calc) is not installed";
        return false;
    }
    QProcess office;
    office.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", Folder);
    environment.insert("SAL_USE_VCLPLUGIN", "svp");
    // Not on any display the caller may have.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    office.setProcessEnvironment(environment);
    // Its own process group, so that a run out of time is ended whole.
    office.setChildProcessModifier([] { ::setsid(); });
    // A separate profile keeps this run apart from an office the user already has open, which
    // could otherwise take over the request.
    QStringList args{"-env:UserInstallation=file://" + Folder + "/profile", "--headless",
                     "--norestore"};
    if (!InFilter.isEmpty())
        args << "--infilter=" + InFilter;
    args << "--convert-to"
         << "fods"
         << "--outdir" << Folder + "/out";
    for (const QString& file : Files)
        args << Folder + "/" + file;
    office.start(soffice, args);
    if (!office.waitForStarted(10000)) {
        Why = office.errorString();
        return false;
    }
    if (!office.waitForFinished(240000)) {
        ::kill(-pid_t(office.processId()), SIGKILL);
        office.waitForFinished(10000);
        Why = "soffice did not end within 240 s";
        return false;
    }
    const QByteArray log = office.readAll();
    if (office.exitStatus() != QProcess::NormalExit || office.exitCode() != 0) {
        Why = QString::fromUtf8(log);
        return false;
    }
    // A normal exit does not prove that each file was converted, so the outputs are checked too.
    // Only the last extension is replaced: a.b.xls is expected as a.b.fods.
    for (const QString& file : Files)
        if (!QFile::exists(Folder + "/out/" + file.section('.', 0, -2) + ".fods")) {
            Why = "no sheet of " + file + ": " + QString::fromUtf8(log);
            return false;
        }
    return true;
}
