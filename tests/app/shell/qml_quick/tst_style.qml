import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Universal 2.12
import QtTest 1.2
import "qrc:/"
import "qrc:/Define.js" as Define

// The colour scheme in both modes, the windows' palette and Universal theme
// following it, and the log viewer's message-type numbers.
TestCase {
    name: "Style"
    when: windowShown

    CustomWindow {
        id: window
        width: 300
        height: 200
        content_: Button { id: plainButton; text: "plain" }
    }

    function cleanup() { Style.darkMode = false }

    function test_roles_data() {
        return [
            { tag: "primary", role: "primary", light: "#3b5ba9", dark: "#b2c5ff" },
            { tag: "forePrimary", role: "forePrimary", light: "#ffffff", dark: "#002b73" },
            { tag: "background", role: "background", light: "#fefbff", dark: "#1b1b1f" },
            { tag: "foreBackground", role: "foreBackground", light: "#1b1b1f", dark: "#e4e2e6" },
            { tag: "error", role: "error", light: "#ba1a1a", dark: "#ffb4ab" },
            { tag: "surfaceVariant", role: "surfaceVariant", light: "#e1e2ec", dark: "#45464f" },
            { tag: "outline", role: "outline", light: "#757780", dark: "#8f909a" },
            { tag: "red", role: "red", light: "#a4262c", dark: "#ef6950" },
            { tag: "green", role: "green", light: "#407855", dark: "#40c5af" },
            { tag: "lime", role: "lime", light: "#a4c400", dark: "#a4c400" },
            { tag: "taupe", role: "taupe", light: "#87794e", dark: "#87794e" }
        ]
    }
    function test_roles(data) {
        Style.darkMode = false
        compare(String(Style[data.role]), data.light)
        Style.darkMode = true
        compare(String(Style[data.role]), data.dark)
    }

    function test_dark_mode_recolours_unstyled_controls_and_theme() {
        compare(String(plainButton.palette.button), "#e1e2ec")
        compare(String(plainButton.palette.windowText), "#1b1b1f")
        compare(window.Universal.theme, Universal.Light)
        Style.darkMode = true
        compare(String(plainButton.palette.button), "#45464f")
        compare(String(plainButton.palette.windowText), "#e4e2e6")
        compare(window.Universal.theme, Universal.Dark)
        compare(String(window.Universal.accent), "#b2c5ff")
    }

    function test_message_types() {
        compare([Define.QtDebugMsg, Define.QtInfoMsg, Define.QtWarningMsg, Define.QtCriticalMsg,
                 Define.QtFatalMsg, Define.QtSystemMsg], [0, 4, 1, 2, 3, 2])
    }
}
