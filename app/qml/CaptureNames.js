.pragma library

// The proposed file of a capture: <folder>/<kind>_yyyy-MM-dd hh-mm-ss-zzz.
function proposal(folder, kind, time) {
    var base = String(folder)
    if (base.indexOf("file://") !== 0)
        base = "file://" + base
    return base + "/" + kind + "_" + Qt.formatDateTime(time, "yyyy-MM-dd hh-mm-ss-zzz")
}
