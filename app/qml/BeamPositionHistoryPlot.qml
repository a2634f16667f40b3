// The "Position Plot" view until its own file arrives.
ViewStandIn {
    viewName: "Position Plot"
}
