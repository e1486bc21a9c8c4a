// LedgerPrint: prints the table "Customer" of the database "Customer.mdb" in the current directory
// as a paged report, one line a record (number, company, address, city) under a page header with
// the page number, the date and time, two rules and column titles, every second line shaded.
// Writes LedgerPrint.pdf into the current directory and opens it. Ends with status 0, or with
// status 1 and the error on standard error; a database or table that cannot be opened fails
// before the document exists, so no file is written then.
#include "PgrSampleMain.h"

#include <pagora/PgrDoc.h>
#include <pagora/PgrCodePage.h>
#include <pagora/PgrSystem.h>
#include "PgrTable.h"

#include <algorithm>
#include <string>

using namespace pagora;

namespace {

int PageNo = 0;
int CurY = 0;

void PrintRow(TPgrPage& page, int y, const std::string& no, const std::string& company,
              const std::string& addr, const std::string& city, bool shaded) {
    if (shaded) {
        page.SetRGBColor(0xFFF3DD);  // a light blue
        page.Rectangle(50, y, 520, 20);
        page.Fill();
        page.SetRGBColor(clBlack);
    }
    page.PutText(70, y, 0, no);
    page.PutText(110, y, 0, company);
    page.PutText(300, y, 0, addr);
    page.PutText(480, y, 0, city);
}

void PrintPageHeader(TPgrPage& page) {
    page.SetFont("Arial", TFontStyles{fsItalic}, 10, 0, false);
    page.PutText(50, CurY, 0, "customer.db  Page" + std::to_string(PageNo));
    // The date and time stand at 480 when they fit before the rules end at 570, and end there
    // when the locale writes them longer.
    const std::string stamp = Utf8ToCodePage(SystemCodePage(), LocaleDateTimeText(Clock().Now()));
    page.PutText(std::min(480.0f, 570.0f - page.TextWidth(stamp)), CurY, 0, stamp);
    page.MoveTo(50, CurY + 15);
    page.LineTo(570, CurY + 15);
    page.MoveTo(50, CurY + 45);
    page.LineTo(570, CurY + 45);
    page.Stroke();
    page.SetFont("Times New Roman", TFontStyles{fsBold, fsItalic}, 12, 0, false);
    page.SetRGBFillColor(clNavy);
    PrintRow(page, CurY + 25, "No", "Company", "Addr", "City", false);
    page.SetRGBFillColor(clBlack);
    CurY += 20;
}

// A field as report text: a null value prints as empty text, so one missing address does not
// end the report.
std::string FieldText(const TPgrTable& table, const char* name) {
    return table.FieldByName(name).value_or(std::string());
}

void Script() {
    TPgrTable table;
    table.Open("Customer.mdb", "Customer");

    TPagora doc;
    doc.SetAutoLaunch(true);
    doc.SetFileName("LedgerPrint.pdf");
    doc.SetPageLayout(plOneColumn);
    doc.BeginDoc(false);
    doc.CurrentPage()->SetFont("Arial", TFontStyles{fsBold}, 24, 0, false);
    doc.CurrentPage()->PutText(200, 20, 0, "Customer report");
    PageNo = 1;
    CurY = 60;
    PrintPageHeader(*doc.CurrentPage());
    bool shaded = true;
    table.First();
    while (!table.Eof()) {
        shaded = !shaded;
        if (CurY > 700) {
            doc.AddPage();
            ++PageNo;
            CurY = 60;
            PrintPageHeader(*doc.CurrentPage());
        }
        const std::string addr = FieldText(table, "Addr1");
        const std::string city = FieldText(table, "City");
        const std::string company = FieldText(table, "Company");
        const std::string no = FieldText(table, "CustNo");
        PrintRow(*doc.CurrentPage(), CurY + 25, no, company, addr, city, shaded);
        CurY += 20;
        table.Next();
    }
    doc.EndDoc();
}

}  // namespace

int main() { return pgrsample::RunConsoleSample(Script); }
