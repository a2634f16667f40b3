// The "Error Plot" view until its own file arrives.
ViewStandIn {
    viewName: "Error Plot"
}
