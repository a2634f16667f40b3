import QtQuick 2.12
import Qt.labs.platform 1.1 as Platform
import "CaptureNames.js" as CaptureNames

// The save dialog of an image capture: it proposes a time-stamped name in the
// home folder and hands the accepted file to `accepted(file)`.
Platform.FileDialog {
    id: dialog
    // "raw" or "profiled": the proposed name's prefix.
    property string kind: "raw"
    signal captureAccepted(url file)

    fileMode: Platform.FileDialog.SaveFile
    title: "Capture " + kind + " image as..."
    defaultSuffix: kind === "raw" ? "tiff" : "png"

    function propose() {
        var home = Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        var proposal = CaptureNames.proposal(home, kind, new Date())
        folder = home
        currentFile = proposal
        open()
        // The dialog made by open() takes the file only once it exists.
        currentFile = proposal
    }
    onAccepted: captureAccepted(file)
}
