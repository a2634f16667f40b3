.pragma library

// The number of decimal digits of a positive integer: k with
// 10^(k-1) <= n < 10^k; 0 for n <= 0.
function digits(n) {
    var k = 0
    for (var bound = 1; n >= bound && k < 400; bound *= 10)
        ++k
    return k
}
