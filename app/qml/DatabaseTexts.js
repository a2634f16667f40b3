// The texts and calendar arithmetic of the database window, apart from the
// items so tables can test them. Sizes are in bytes; MB and GB are 10^6 and
// 10^9 bytes.
.pragma library

function hundredths(v) {
    return Math.round(v * 100) / 100
}

// The capacity label under the "Maximum Capacity" slider.
function capacityText(bytes) {
    return hundredths(bytes / 1000000000) + " GB" + "(" + hundredths(bytes / 1000000) + " MB)"
}

// The free disk space a maximum of `bytes` needs: twice the maximum.
function diskNote(bytes) {
    return "At least " + hundredths(bytes * 2 / 1000000000) + " GB of disk space is required."
}

// The text in the storage bar.
function fillText(currentBytes, maximumBytes) {
    var fraction = maximumBytes > 0 ? currentBytes / maximumBytes : 0
    return Math.round(fraction * 10000) / 100 + "%\n(" + hundredths(currentBytes / 1000000) + " MB)"
}

function isLeapYear(year) {
    return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0
}

// Days of `month` (1 = January) in `year`.
function daysInMonth(year, month) {
    if (month === 2)
        return isLeapYear(year) ? 29 : 28
    return 30 + ((month + (month >> 3)) & 1)
}

function pad2(n) {
    return (n < 10 ? "0" : "") + n
}

function clock(d) {
    return pad2(d.getHours()) + ":" + pad2(d.getMinutes()) + ":" + pad2(d.getSeconds())
}

// A run button's text: short when the run ends on the day of the month it
// started, else with the end's date; a run still streaming (its end not
// after its start: not written yet) says so.
function runText(start, end) {
    if (!(end > start))
        return clock(start) + " ~ streaming"
    if (start.getDate() === end.getDate())
        return clock(start) + " ~ " + clock(end)
    return clock(start) + "\n ~ " + pad2(end.getFullYear() % 100) + "/" + pad2(end.getMonth() + 1) + "/"
        + pad2(end.getDate()) + " " + clock(end)
}

// A run list entry, "yyyyMMddhhmmsszzz" in local time, as a Date.
function parseTime(text) {
    return Date.fromLocaleString(Qt.locale(), text, "yyyyMMddhhmmsszzz")
}

// The run list as {start, end, open} Dates, entry i from entry i of both
// lists; `open`: still streaming, its end not yet written (it reads 1970).
function parseRuns(startTexts, endTexts) {
    var out = []
    for (var i = 0; i < Math.min(startTexts.length, endTexts.length); ++i) {
        var start = parseTime(startTexts[i]), end = parseTime(endTexts[i])
        out.push({ start: start, end: end, open: !(end > start) })
    }
    return out
}

// A run's range as far as it goes now: an open run's ends at `now`.
function rangeUpTo(run, now) {
    return run.open ? { start: run.start, end: now, open: true } : run
}

// Positions in `starts` (Dates) of the runs that start on that day (month
// 1 = January), in list order.
function runsOfDay(starts, year, month, day) {
    var out = []
    for (var i = 0; i < starts.length; ++i) {
        var s = starts[i]
        if (s.getFullYear() === year && s.getMonth() + 1 === month && s.getDate() === day)
            out.push(i)
    }
    return out
}

// 31 flags, index = day - 1: a run starts on that day of the month.
function monthMarks(starts, year, month) {
    var marks = []
    for (var d = 0; d < 31; ++d)
        marks.push(false)
    for (var i = 0; i < starts.length; ++i) {
        if (starts[i].getFullYear() === year && starts[i].getMonth() + 1 === month)
            marks[starts[i].getDate() - 1] = true
    }
    return marks
}

function monthOrdinal(year, month) {
    return year * 12 + month - 1
}

// Whether some run starts in a month before (`sign` -1) or after (+1) the
// given one.
function runsBeyondMonth(starts, year, month, sign) {
    var shown = monthOrdinal(year, month)
    for (var i = 0; i < starts.length; ++i) {
        var m = monthOrdinal(starts[i].getFullYear(), starts[i].getMonth() + 1)
        if ((m - shown) * sign > 0)
            return true
    }
    return false
}
