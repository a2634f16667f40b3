#pragma once
// BackendAccess: what the remote services need of the application object.
// Remote access sits below the shell, so the services reach `Backend` only
// through this interface, which `Backend` implements; the methods carry the
// names of the application's own operations and properties.
//
// Threads: every method is called on gRPC handler threads, several at a time,
// and must be safe there; the application decides how it serialises them with
// its GUI thread.
// Failures: none thrown; a refusal is a result or the application's own log.

class BackendAccess {
public:
    virtual ~BackendAccess() = default;

    // Shown in physical units: lengths of the beam profile are scaled by the
    // camera's pixel size times pixelScale.
    virtual bool realMetric() const = 0;
    virtual double pixelScale() const = 0;
    // The ellipse angle of the beam profile is shown in degrees.
    virtual bool ellipseMetricToDegree() const = 0;
    // Logs "Reset model data" and resets the data model of every measurement
    // table, each under its own lock.
    virtual void ResetAllModelData() = 0;
};
