.pragma library

// The geometry that brings back a window lying off the available desktop,
// or null when it lies on it.
function recovery(x, y, availableWidth, availableHeight) {
    if (x > availableWidth || y > availableHeight || x + availableWidth < 0 || y + availableHeight < 0)
        return Qt.rect(0, 0, availableWidth / 2, availableHeight / 2)
    return null
}

// The window's size within the available desktop: each side at most the
// desktop's.
function fitted(width, height, availableWidth, availableHeight) {
    return Qt.size(Math.min(width, availableWidth), Math.min(height, availableHeight))
}

// A position that keeps a window of that size on the available desktop.
function keptOn(x, y, width, height, availableWidth, availableHeight) {
    return Qt.point(Math.max(0, Math.min(x, availableWidth - width)), Math.max(0, Math.min(y, availableHeight - height)))
}
