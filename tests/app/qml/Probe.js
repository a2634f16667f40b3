// Finding items of a page or window by objectName, through children and
// the content items of controls and windows.
.pragma library

function findNamed(item, name) {
    if (item === null || item === undefined)
        return null
    if (item.objectName === name)
        return item
    var kids = []
    for (var i = 0; i < item.children.length; ++i)
        kids.push(item.children[i])
    if (item.contentItem !== undefined && item.contentItem !== null && kids.indexOf(item.contentItem) < 0)
        kids.push(item.contentItem)
    for (var k = 0; k < kids.length; ++k) {
        var f = findNamed(kids[k], name)
        if (f !== null)
            return f
    }
    return null
}

// Every text shown under `item`.
function texts(item, out) {
    if (out === undefined)
        out = []
    if (item.text !== undefined && item.font !== undefined)
        out.push(item.text)
    for (var i = 0; i < item.children.length; ++i)
        texts(item.children[i], out)
    return out
}
