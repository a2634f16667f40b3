cmake_minimum_required(VERSION 3.25)
# Fails unless every defined dynamic symbol of LIBRARY is a GenTL C function, one of
# the producer's GenTL:: extensions or TavricGentlVersion, and unless every one of
# them is there.
execute_process(COMMAND nm -D --defined-only -C ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(allowed
  GCGetInfo GCGetLastError GCInitLib GCCloseLib GCReadPort GCWritePort GCGetPortURL GCGetPortInfo
  GCRegisterEvent GCUnregisterEvent GCGetNumPortURLs GCGetPortURLInfo GCReadPortStacked GCWritePortStacked
  EventGetData EventGetDataInfo EventGetInfo EventFlush EventKill
  TLOpen TLClose TLGetInfo TLGetNumInterfaces TLGetInterfaceID TLGetInterfaceInfo TLOpenInterface
  TLUpdateInterfaceList
  IFClose IFGetInfo IFGetNumDevices IFGetDeviceID IFUpdateDeviceList IFGetDeviceInfo IFOpenDevice IFGetParentTL
  DevGetPort DevGetNumDataStreams DevGetDataStreamID DevOpenDataStream DevGetInfo DevClose DevGetParentIF
  DSAnnounceBuffer DSAllocAndAnnounceBuffer DSFlushQueue DSStartAcquisition DSStopAcquisition DSGetInfo
  DSGetBufferID DSClose DSRevokeBuffer DSQueueBuffer DSGetBufferInfo DSGetParentDev DSGetBufferChunkData
  DSGetNumBufferParts DSGetBufferPartInfo
  TavricGentlVersion)
set(extensions IFForceIp IFAddUnicastDiscoveryDevice IFRemoveUnicastDiscoveryDevice IFGetUnicastDiscoveryDevices
  DevSendActionCommand DSWaitForNextLeader DSResetWaitForNextLeader DSSetupResendRetryParams)
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  math(EXPR count "${count} + 1")
  if(name IN_LIST allowed)
    continue()
  endif()
  string(REGEX MATCH "^GenTL::([A-Za-z]+)\\(" m "${name}")
  if(m AND CMAKE_MATCH_1 IN_LIST extensions)
    continue()
  endif()
  list(APPEND bad "${name}")
endforeach()
if(bad)
  message(FATAL_ERROR "unexpected dynamic symbols in ${LIBRARY}: ${bad}")
endif()
# Every GenTL 1.5 function by its plain name, and every extension under the decorated
# name of exactly its declared parameter types (what a consumer that declares them
# links against).
foreach(required IN LISTS allowed)
  if(NOT out MATCHES " ${required}\n")
    message(FATAL_ERROR "${required} is not exported by ${LIBRARY}")
  endif()
endforeach()
set(signatures
  "GenTL::IFForceIp(void*, unsigned long, unsigned int, unsigned int, unsigned int)"
  "GenTL::IFAddUnicastDiscoveryDevice(void*, unsigned int)"
  "GenTL::IFRemoveUnicastDiscoveryDevice(void*, unsigned int)"
  "GenTL::IFGetUnicastDiscoveryDevices(void*, unsigned int*, unsigned int*)"
  "GenTL::DevSendActionCommand(void*, unsigned int, unsigned int, unsigned int, unsigned long)"
  "GenTL::DSWaitForNextLeader(void*, unsigned long)"
  "GenTL::DSResetWaitForNextLeader(void*)"
  "GenTL::DSSetupResendRetryParams(void*, unsigned long, double, char const*, char const*, int, int)")
foreach(signature IN LISTS signatures)
  string(FIND "${out}" " ${signature}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${signature} is not exported by ${LIBRARY}")
  endif()
endforeach()
message(STATUS "${count} dynamic symbols, all GenTL names")
