#pragma once

// Files imported by a real spreadsheet: LibreOffice Calc, headless, converts
// them to flat OpenDocument, whose cells are read back with their formula and
// value type.

#include <QString>
#include <QStringList>
#include <vector>

struct SheetCell {
    QString Text;
    QString Formula;
    QString Type; // office:value-type: string, float, ...
};
using Sheet = std::vector<std::vector<SheetCell>>;

// The first table of a flat OpenDocument spreadsheet, row by row; a cell's
// paragraphs joined by LF.
bool ReadFlatSheet(const QString& Path, Sheet& Out, QString& Why);

// soffice, or empty when LibreOffice is not installed.
QString SofficeProgram();

// Converts Files (in Folder) with one run of soffice into Folder/out/<name>.fods,
// with its own profile under Folder. InFilter, when given, is the import filter
// for all of them ("Text - txt - csv (StarCalc):9,34,76,1": tab-separated
// UTF-8); else each is imported as its name says (Calc opens HTML in a file
// named .xls with the import a pasted table gets). False with Why (its log)
// when it failed or did not end within four minutes.
bool ConvertToFlatSheets(const QString& Folder, const QStringList& Files, QString& Why,
                         const QString& InFilter = {});
