#pragma once
// The whole node-map interface.

#include <GCBase/GCException.h>
#include <GCBase/GCString.h>
#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/EventAdapterGEV.h>
#include <GenApi/INodeMap.h>
#include <GenApi/NodeCallback.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/Persistence.h>
#include <GenApi/Pointer.h>
