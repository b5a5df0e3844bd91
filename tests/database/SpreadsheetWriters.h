#pragma once

// Spreadsheet files written by other programs for the tests: Python's
// openpyxl (.xlsx), odfpy (.ods), xlwt (.xls), Info-ZIP's zip (encryption),
// zipfile (a package laid out as WPS writes it) and its own codecs (CSV), run
// by the test with python3 -c. scripts/install-deps.sh installs them.

#include <QFile>
#include <QProcess>
#include <QString>

namespace quorix::test {

// Runs `body` with `path` bound to the file to write, after importing
// `module`. False with `why` when the module is missing (what to install)
// or the script failed.
inline bool writeWithPython(const QString &module, const QString &body, const QString &path, QString *why)
{
    const QString script = QStringLiteral("import sys\ntry:\n    import %1\nexcept ImportError:\n    sys.exit(77)\n"
                                          "path = sys.argv[1]\n")
                               .arg(module) +
                           body;
    QProcess p;
    // Debian's Python, which the packages are installed for, not one a user put first in PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    p.start(python, {QStringLiteral("-c"), script, path});
    if (!p.waitForFinished(120000)) {
        *why = QStringLiteral("python3 did not run: ") + p.errorString();
        return false;
    }
    if (p.exitCode() == 77) {
        *why = QStringLiteral("the Python module %1 is missing: run scripts/install-deps.sh").arg(module);
        return false;
    }
    if (p.exitCode() != 0) {
        *why = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    return true;
}

// A customer list as an office user keeps it: numbers typed as numbers (the
// trunk 0 lost), as text with separators, with an extension; dates; a hidden
// sheet; an orders sheet related by the customer number.
inline const char *kOpenpyxlCustomers = R"(
import datetime
wb = openpyxl.Workbook()
ws = wb.active
ws.title = '客户资料'
ws.append(['编号', '姓名', '电话', '手机', '生日', '余额'])
ws.append([1, '张三', 7551234567, 13912345678, datetime.date(1990, 5, 17), 12.5])
ws.append([2, '李四', '0755-8888 9999', '139 0101 2345', datetime.datetime(2024, 3, 5, 14, 30), 100.0])
ws.append([3, '王五', '(010) 6552-1234 转 8001', 13800138000.0, None, -3])
orders = wb.create_sheet('订单')
orders.append(['单号', '客户编号', '货品'])
orders.append(['D001', 1, '打印纸'])
orders.append(['D002', 2, '墨盒'])
orders.append(['D003', 1, '订书机'])
notes = wb.create_sheet('备注')
notes.sheet_state = 'hidden'
notes.append(['说明'])
notes.append(['只给自己看'])
wb.save(path)
)";

// A package laid out the way WPS writes it: shared strings with rich text
// runs and phonetic guides, inline strings, formulas with their cached
// values, a built-in and a custom date format, a number written with an
// exponent, a boolean, cell references left out.
inline const char *kWpsStyle = R"(
import zipfile
parts = {
'[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>',
'_rels/.rels': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
'xl/workbook.xml': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr/><sheets><sheet name="客户" sheetId="1" r:id="rId1"/><sheet name="Sheet 2" sheetId="2" state="veryHidden" r:id="rId2"/></sheets></workbook>',
'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
'xl/styles.xml': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="176" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/></numFmts><cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="176"/><xf numFmtId="49"/></cellXfs></styleSheet>',
'xl/sharedStrings.xml': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="5" uniqueCount="5"><si><t>姓名</t></si><si><t>电话</t></si><si><r><t>张</t></r><r><rPr><b/></rPr><t>三</t></r><rPh sb="0" eb="1"><t>ZHANG</t></rPh></si><si><t xml:space="preserve"> 0755-8888 9999 </t></si><si><t>生日</t></si></sst>',
'xl/worksheets/sheet1.xml': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>4</v></c><c r="D1" t="inlineStr"><is><t>合计</t></is></c><c r="E1" t="inlineStr"><is><t>VIP</t></is></c></row>'
  '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>7.551234567E9</v></c><c r="C2" s="1"><v>32980</v></c><c r="D2"><f>1+1</f><v>2</v></c><c r="E2" t="b"><v>1</v></c></row>'
  '<row r="3"><c t="inlineStr"><is><r><t>李</t></r><r><t>四</t></r></is></c><c t="s"><v>3</v></c><c s="2"><v>45356</v></c><c t="str"><f>"A"&amp;"B"</f><v>AB</v></c><c t="b"><v>0</v></c></row>'
  '<row r="5"><c r="A5" t="inlineStr"><is><t>王五</t></is></c><c r="B5" s="3" t="s"><v>3</v></c><c r="D5" t="e"><v>#DIV/0!</v></c></row>'
  '</sheetData></worksheet>',
'xl/worksheets/sheet2.xml': '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row></sheetData></worksheet>',
}
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)";

inline const char *kOds = R"(
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableRow, TableCell, CoveredTableCell
from odf.text import P
from odf.office import Annotation
doc = OpenDocumentSpreadsheet()
t = Table(name='客户')
def row(*cells, **kw):
    r = TableRow(**kw)
    for c in cells:
        r.addElement(c)
    t.addElement(r)
def s(v, **kw):
    c = TableCell(valuetype='string', **kw)
    c.addElement(P(text=v))
    return c
def f(v, shown):
    c = TableCell(valuetype='float', value=v)
    c.addElement(P(text=shown))
    return c
def d(v):
    c = TableCell(valuetype='date', datevalue=v)
    c.addElement(P(text=v))
    return c
row(TableCell(numbercolumnsrepeated=3), numberrowsrepeated=2)
row(s('姓名'), s('电话'), s('生日'))
named = s('张三', numberrowsspanned=2)
note = Annotation()
note.addElement(P(text='老客户'))
named.addElement(note)
row(named, f('7551234567', '7.55E+09'), d('1990-05-17'))
row(CoveredTableCell(), f('13912345678', '13912345678'), TableCell())
row(TableCell(numbercolumnsrepeated=1000), numberrowsrepeated=3)
row(s('李四'), s('0755-8888 9999'), d('2024-03-05T14:30:00'))
doc.spreadsheet.addElement(t)
hidden = Table(name='备注')
hr = TableRow()
hr.addElement(s('说明'))
hidden.addElement(hr)
doc.spreadsheet.addElement(hidden)
doc.save(path)
)";

inline const char *kXls = R"(
import datetime
wb = xlwt.Workbook(encoding='utf-8')
ws = wb.add_sheet('客户')
for c, v in enumerate(['姓名', '电话', '生日']):
    ws.write(0, c, v)
ws.write(1, 0, '张三')
ws.write(1, 1, 7551234567)
ws.write(1, 2, datetime.date(1990, 5, 17), xlwt.easyxf(num_format_str='yyyy-mm-dd'))
ws.write(2, 0, '李四')
ws.write(2, 1, '0755-8888 9999')
wb.save(path)
)";

// CSV texts as Python literals: GBK with a quoted separator, UTF-8 with BOM
// and semicolons and a quoted line break, tabs, GB18030 beyond GBK.
inline const char *kCsvGbk = R"('姓名,电话\r\n张三,7551234567\r\n"李,四","0755-8888 9999"\r\n')";
inline const char *kCsvBom = R"('姓名;电话;备注\n张三;13912345678;"说 ""你好""\n第二行"\n')";
inline const char *kCsvTabs = R"('姓名\t电话\n王五\t021-12345678\n\n赵六\t\n')";
inline const char *kCsvGb18030 = R"('姓名,电话\n\U00020000明,13900000003\n')";

} // namespace quorix::test
