import QtQuick 2.12
import QtTest 1.2

// Every fake offers only names its real class has, and the check notices a
// name that is not there.
TestCase {
    name: "Fakes"

    function test_fakes_match_real_classes_data() {
        return ["backend", "cam1", "profiler1", "log", "pipes", "server", "event1", "eventModel"].map(
                    function(n) { return { tag: n, contextName: n } })
    }
    function test_fakes_match_real_classes(data) {
        compare(probe.missingNames(data.contextName), [])
    }

    function test_stray_names_are_reported() {
        compare(probe.missingNames("strayCamera"),
                ["method ResetDevice", "property exposureTimeUs", "signal exposureTimeUsChanged"])
    }

    // A binding to a property whose fake notifies otherwise than the real one
    // passes here and never fires in the program (or the other way round).
    function test_stray_notifiers_are_reported() {
        compare(probe.missingNames("strayBackend"), [
                    "property loadedSettingsName never notifies, the real one notifies settingsLoaded",
                    "property productType notifies productTypeChanged, the real one never",
                    "property serverAutoRun notifies optionsChanged, the real one serverAutoRunChanged",
                    "signal optionsChanged",
                    "signal productTypeChanged"])
    }
}
