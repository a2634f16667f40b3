#pragma once
// Pellix::Socket: images and short text commands between processes of this host
// over UDP on 127.0.0.1. A sender sends every command or image to each destination
// port in the order they were added; a listener, bound to one port of 127.0.0.1,
// receives a command as one datagram, or an image as a 12-byte header (width,
// height, byte count, little-endian 32-bit), an 8-byte pixel format and data
// datagrams of at most 1024 bytes, rebuilt with ImageFactory::Create. One object
// may do both.
//
// Ownership: received images belong to the caller (ImageFactory::Destroy).
// Receives block without a time limit. Incomplete images are reported as a line on
// standard output and give null.
// Failures: GenICam exceptions "<type>: <text> (Socket, <function>)", <code> the
// system's error number.
// Threads: no lock on the caller's side; one thread may block in a receive while
// another calls CloseListener, which ends that receive quietly (null or an empty
// text), also for any later receive of the object.

#include <GCBase/GCString.h>
#include <Pellix/IImage.h>
#include <Pellix/PellixExport.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Pellix {

struct Socket_t;

class PELLIX_API Socket {
public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // An unbound UDP socket for sending (an open one is closed first).
    void OpenSender();
    void CloseSender();
    void AddDestination(uint16_t port);
    void SendCommand(const char* message);
    // Width x bits per pixel x height / 8 bytes of the image's data.
    void SendImage(IImage* image);

    // A UDP socket bound to the port of 127.0.0.1 (an open one is closed first).
    void OpenListener(uint16_t port);
    void CloseListener();
    GenICam::gcstring ReceiveMessage();
    IImage* ReceiveImage();
    // Every image until ReceiveImage gives null, in order of arrival.
    std::vector<IImage*> ReceiveImages();

private:
    Socket_t* body_;
    std::atomic<bool> closing_{false};
};

}  // namespace Pellix
