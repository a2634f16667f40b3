// The "Data Plot" view until its own file arrives.
ViewStandIn {
    viewName: "Data Plot"
}
