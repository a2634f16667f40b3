import QtQuick 2.12
import QtTest 1.12
import "qrc:/DatabaseTexts.js" as Texts

// The database window's texts and calendar arithmetic, as tables.
TestCase {
    name: "DatabaseTexts"

    function test_capacity_data() {
        return [
            { tag: "2 GiB", bytes: 2147483648, label: "2.15 GB(2147.48 MB)",
              note: "At least 4.29 GB of disk space is required." },
            { tag: "lowest", bytes: 4096, label: "0 GB(0 MB)", note: "At least 0 GB of disk space is required." },
            { tag: "highest", bytes: 21474836480, label: "21.47 GB(21474.84 MB)",
              note: "At least 42.95 GB of disk space is required." }
        ]
    }
    function test_capacity(d) {
        compare(Texts.capacityText(d.bytes), d.label)
        compare(Texts.diskNote(d.bytes), d.note)
    }

    function test_fill_text() {
        compare(Texts.fillText(500000000, 2000000000), "25%\n(500 MB)")
        compare(Texts.fillText(1234567, 0), "0%\n(1.23 MB)")
    }

    function test_days_in_month_data() {
        return [
            { tag: "January", year: 2023, month: 1, days: 31 },
            { tag: "April", year: 2023, month: 4, days: 30 },
            { tag: "July", year: 2023, month: 7, days: 31 },
            { tag: "August", year: 2023, month: 8, days: 31 },
            { tag: "September", year: 2023, month: 9, days: 30 },
            { tag: "December", year: 2023, month: 12, days: 31 },
            { tag: "February 2024", year: 2024, month: 2, days: 29 },
            { tag: "February 2000", year: 2000, month: 2, days: 29 },
            { tag: "February 2023", year: 2023, month: 2, days: 28 },
            { tag: "February 1900", year: 1900, month: 2, days: 28 }
        ]
    }
    function test_days_in_month(d) {
        compare(Texts.daysInMonth(d.year, d.month), d.days)
    }

    function test_run_text_data() {
        return [
            { tag: "same day", start: new Date(2026, 11, 17, 9, 5, 7), end: new Date(2026, 11, 17, 10, 0, 0),
              text: "09:05:07 ~ 10:00:00" },
            { tag: "past midnight", start: new Date(2026, 11, 17, 23, 59, 0), end: new Date(2026, 11, 18, 0, 1, 2),
              text: "23:59:00\n ~ 26/12/18 00:01:02" },
            { tag: "still streaming (its end reads 1970)", start: new Date(2026, 11, 17, 9, 0, 0),
              end: new Date(1970, 0, 1, 1, 0, 0), text: "09:00:00 ~ streaming" }
        ]
    }
    function test_run_text(d) {
        compare(Texts.runText(d.start, d.end), d.text)
    }

    // A run still streaming has no end yet ("0", 1970): it is open, and its
    // range runs to the moment asked for.
    function test_open_run() {
        var runs = Texts.parseRuns(["20261217090000000", "20261217100000000"],
                                   ["20261217093000000", Qt.formatDateTime(new Date(0), "yyyyMMddhhmmsszzz")])
        compare(runs.length, 2)
        verify(!runs[0].open)
        verify(runs[1].open)
        var now = new Date(2026, 11, 17, 10, 5, 0)
        compare(Texts.rangeUpTo(runs[0], now).end.getTime(), runs[0].end.getTime())
        compare(Texts.rangeUpTo(runs[1], now).end.getTime(), now.getTime())
        compare(Texts.runsOfDay(runs.map(function (r) { return r.start }), 2026, 12, 17), [0, 1])
    }
}
