.pragma library

// The geometry that brings back a window lying off the available desktop,
// or null when it lies on it.
function recovery(x, y, availableWidth, availableHeight) {
    if (x > availableWidth || y > availableHeight || x + availableWidth < 0 || y + availableHeight < 0)
        return Qt.rect(0, 0, availableWidth / 2, availableHeight / 2)
    return null
}
