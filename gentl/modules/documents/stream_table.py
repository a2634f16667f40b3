"""The data-stream module's features and registers (the document behind the stream port)."""

GRABBING = 'StreamIsGrabbing_Reg'
EVS = 'EvsFeatures_Implemented_Reg'
MULTIPART = 'MultipartFeatures_Implemented_Reg'
POLL = 1000


def stream_document(m):
    reg, sreg, feature, cat = m.reg, m.sreg, m.feature, m.cat

    def value_reg(name, address, access, sign='Signed', nocache=False, poll=False, tooltip='', description=''):
        rest = {'sign': sign, 'cache': 'NoCache' if nocache else None}
        if poll:
            rest['polling'] = POLL
        return reg(name + '_Reg', address, access, tooltip=tooltip, description=description, **rest)

    def float_reg(name, address, access, tooltip='', description=''):
        node = {'name': name + '_Reg', 'address': address, 'access': access, 'ns': 'Standard',
                'tooltip': tooltip, 'description': description, 'display': m.words(name + '_Reg'),
                'cache': 'NoCache'}
        return ('FloatReg', node)

    def ro_int(name, tooltip, description, ns='Standard', unit=None, **rest):
        f = feature('Integer', name, ns=ns, imposed='RO', value=name + '_Reg', tooltip=tooltip,
                    description=description)
        if unit:
            f[1]['unit'] = unit
        f[1].update(rest)
        return f

    def counter(name, address, tooltip, description, ns='Standard', unit=None, sign='Signed'):
        return [ro_int(name, tooltip, description, ns=ns, unit=unit),
                value_reg(name, address, 'RO', sign=sign, nocache=True, poll=True,
                          tooltip='The stream\'s count behind ' + name + '.',
                          description='Read from the stream each time; polled every second.')]

    def locked(f, evs=False):
        f[1]['locked'] = GRABBING
        if evs:
            f[1]['implemented'] = EVS
        return f

    def evs(f):
        f[1]['implemented'] = EVS
        return f

    info = [
        sreg('StreamID', 0x0100, 'RO', visibility='Expert', tooltip='Identifier of the data stream.',
             description='The ID of this data stream, as DevGetDataStreamID gives it and DevOpenDataStream takes '
                         'it: the index of the camera\'s stream channel, from 0.'),
        feature('Enumeration', 'StreamType', imposed='RO', value='StreamType_Reg',
                entries=[('GigEVision', 0), ('CameraLink', 1), ('CameraLinkHS', 2), ('CoaXPress', 3),
                         ('USB3Vision', 4), ('Custom', 5)], entry_tips=m.TL_TYPE_TIPS,
                tooltip='Transport layer type of the data stream.',
                description='The transport technology of this data stream: always GigE Vision.'),
        value_reg('StreamType', 0x0200, 'RO', tooltip='Stream type as a number.', description='0 for GigE Vision.'),
    ]

    buffers = [
        ro_int('StreamAnnouncedBufferCount', 'Number of announced buffers.',
               'How many buffers are announced to this data stream at present, whatever their state. It cannot be '
               'below the announce minimum.', min='StreamAnnounceBufferMinimum_Reg'),
        value_reg('StreamAnnouncedBufferCount', 0x0300, 'RO', nocache=True, poll=True,
                  tooltip='Announced buffers.', description='Read from the stream each time; polled every second.'),
        locked(feature('Enumeration', 'StreamBufferHandlingMode', visibility='Beginner',
                       value='StreamBufferHandlingMode_Reg',
                       entries=[('OldestFirst', 0), ('OldestFirstOverwrite', 1), ('NewestOnly', 2)],
                       entry_tips={
                           'OldestFirst': 'Buffers are filled from the input queue and delivered in the order '
                                          'they were filled; with no input buffer left, new frames are lost.',
                           'OldestFirstOverwrite': 'As OldestFirst, but with no input buffer left the oldest '
                                                   'undelivered buffer is filled again.',
                           'NewestOnly': 'Only the most recently filled buffer waits for delivery; older ones go '
                                         'back to the input queue.'},
                       tooltip='How the stream fills and delivers its buffers.',
                       description='Selects the order in which announced and queued buffers are filled and handed '
                                   'to the consumer, and what happens when the consumer falls behind. Cannot be '
                                   'changed while the stream is grabbing.')),
        value_reg('StreamBufferHandlingMode', 0x0400, 'RW', poll=True, tooltip='Buffer handling mode as a number.',
                  description='0 oldest first, 1 oldest first with overwrite, 2 newest only.'),
        ro_int('StreamAnnounceBufferMinimum', 'Minimum number of buffers to announce.',
               'The number of buffers that must at least be announced before acquisition can start.'),
        value_reg('StreamAnnounceBufferMinimum', 0x0500, 'RO', tooltip='Announce minimum.',
                  description='Constant for the life of the stream.'),
    ]
    buffers += counter('StreamDeliveredFrameCount', 0x0600, 'Number of delivered frames.',
                       'How many filled buffers the consumer has taken from the output queue since the stream was '
                       'opened.')
    buffers += counter('StreamLostFrameCount', 0x0700, 'Number of lost frames.',
                       'How many frames arrived while no buffer was ready to receive them, since the stream was '
                       'opened.')
    buffers += counter('StreamInputBufferCount', 0x0800, 'Number of buffers in the input queue.',
                       'How many buffers wait to be filled at present.')
    buffers += counter('StreamOutputBufferCount', 0x0900, 'Number of buffers in the output queue.',
                       'How many filled buffers wait for the consumer at present.')
    buffers += counter('StreamStartedFrameCount', 0x1000, 'Number of started frames.',
                       'How many frames the stream began to receive since it was opened, complete or not.')
    buffers += [
        ro_int('PayloadSize', 'Size of one frame in bytes.',
               'The number of bytes a buffer must hold for one frame with the camera\'s present settings.',
               unit='Byte'),
        value_reg('PayloadSize', 0x1100, 'RO', tooltip='Payload size.',
                  description='The camera\'s payload size register, read through the control channel.'),
        feature('Boolean', 'StreamIsGrabbing', imposed='RO', value='StreamIsGrabbing_Reg',
                tooltip='Whether the stream is acquiring.',
                description='True between the start and the stop of an acquisition. Most stream settings are '
                            'locked while it is true.'),
        value_reg('StreamIsGrabbing', 0x1200, 'RO', nocache=True, poll=True, tooltip='Grabbing flag.',
                  description='One byte, 1 while grabbing. It locks the stream settings, so it is never cached.'),
        ro_int('StreamChunkCountMaximum', 'Maximum number of chunks in a buffer.',
               'The largest number of chunks one buffer of this stream can carry.'),
        value_reg('StreamChunkCountMaximum', 0x1300, 'RO', tooltip='Chunk maximum.', description='Constant.'),
        ro_int('StreamBufferAlignment', 'Alignment of buffer memory in bytes.',
               'The alignment the start of an announced buffer\'s memory should have.', unit='Byte'),
        value_reg('StreamBufferAlignment', 0x1400, 'RO', tooltip='Buffer alignment.', description='Constant.'),
    ]
    buffers += counter('StreamMissedImageCount', 0x1500, 'Images missed in this acquisition.',
                       'How many images were lost or dropped since the present acquisition started.', ns='Custom',
                       unit='Image', sign='Unsigned')
    buffers += counter('StreamMissedPacketCount', 0x1600, 'Packets missed in this acquisition.',
                       'How many stream packets never arrived, even after resend requests, since the present '
                       'acquisition started.', ns='Custom', unit='Packet', sign='Unsigned')
    buffers += counter('StreamCumulativeMissedImageCount', 0x1700, 'Images missed since the stream was made.',
                       'How many images were lost or dropped over all acquisitions of this stream.', ns='Custom',
                       unit='Image', sign='Unsigned')
    buffers += counter('StreamCumulativeIncompleteImageCount', 0x1800, 'Incomplete images since the stream was made.',
                       'How many images were delivered incomplete over all acquisitions of this stream.',
                       ns='Custom', unit='Image', sign='Unsigned')

    def rw_bool(name, address, tooltip, description):
        return [locked(feature('Boolean', name, ns='Custom', value=name + '_Reg', tooltip=tooltip,
                               description=description)),
                value_reg(name, address, 'RW', sign='Unsigned', nocache=True, tooltip=tooltip,
                          description='One byte, 0 or 1.')]

    buffers += rw_bool('StreamPacketResendEnable', 0x1900, 'Whether lost packets are requested again.',
                       'When true, the stream asks the camera to resend packets that did not arrive, within the '
                       'resend window. Cannot be changed while the stream is grabbing.')
    buffers += rw_bool('StreamMulticastEnable', 0x2400, 'Whether the stream receives a multicast group.',
                       'When true, the stream joins the multicast group the controlling application configured on '
                       'the camera instead of asking for its own unicast stream.')
    buffers += rw_bool('StreamAutoNegotiatePacketSize', 0x2100, 'Whether the packet size is negotiated.',
                       'When true, the largest packet size the path to the camera carries is found before '
                       'acquisition starts. Cannot be changed while the stream is grabbing.')
    buffers += [
        locked(feature('Integer', 'StreamMaxNumResendRequestsPerImage', ns='Custom',
                       value='StreamMaxNumResendRequestsPerImage_Reg',
                       tooltip='Largest number of resend requests for one image.',
                       description='How many resend requests the stream sends at most for the packets of one '
                                   'image before it gives the missing packets up. Cannot be changed while the '
                                   'stream is grabbing.')),
        value_reg('StreamMaxNumResendRequestsPerImage', 0x2300, 'RW', sign='Unsigned', nocache=True,
                  tooltip='Resend request limit.', description='A 32-bit count.'),
    ]

    evs_nodes = [
        reg('EvsFeatures_Implemented_Reg', 0x2500, 'RO', cache=None, tooltip='Whether this is an event-sensor stream.',
            description='1 on an event-sensor stream, else 0; the event-sensor features exist only then.'),
        locked(feature('Enumeration', 'StreamEvsOutputFormat', ns='Custom', value='StreamEvsOutputFormat_Reg',
                       entries=[('CDFrame', 0), ('XYTPFrame', 1), ('RawFrameEncoded', 2), ('RawFrameDecoded', 3)],
                       entry_ns='Custom',
                       entry_tips={'CDFrame': 'Contrast-detection frames built by the frame generator.',
                                   'XYTPFrame': 'Event lists of position, time stamp and polarity.',
                                   'RawFrameEncoded': 'The sensor\'s events as the camera encodes them.',
                                   'RawFrameDecoded': 'The sensor\'s events decoded by the producer.'},
                       tooltip='What an event-sensor buffer holds.',
                       description='Selects the form in which the events of an event-sensor camera reach the '
                                   'consumer. Cannot be changed while the stream is grabbing.'), evs=True),
        value_reg('StreamEvsOutputFormat', 0x2501, 'RW', tooltip='Output format as a number.',
                  description='0 CD frame, 1 XYTP frame, 2 raw encoded, 3 raw decoded.'),
        locked(feature('Enumeration', 'StreamFrameGeneratorAccumTimePreset', ns='Custom',
                       value='StreamFrameGeneratorAccumTimePreset_Reg',
                       entries=[('Accum_Auto', 0), ('Accum_100us', 100), ('Accum_200us', 200), ('Accum_1ms', 1000),
                                ('Accum_2ms', 2000), ('Accum_10ms', 10000), ('Accum_20ms', 20000),
                                ('Accum_33_33ms', 33333), ('Accum_66_66ms', 66666), ('Accum_100ms', 100000),
                                ('Accum_Custom', 100000000)],
                       entry_ns='Custom',
                       entry_tips={'Accum_Auto': 'The accumulation time follows the frame rate: one frame period.',
                                   'Accum_Custom': 'The accumulation time is set on its own.'},
                       tooltip='Accumulation time of a generated frame.',
                       description='A fixed accumulation time in microseconds, the frame period (Auto), or a time '
                                   'of its own (Custom). Cannot be changed while the stream is grabbing.'), evs=True),
        value_reg('StreamFrameGeneratorAccumTimePreset', 0x2510, 'RW', poll=True, tooltip='Preset as a number.',
                  description='The preset\'s accumulation time in microseconds; 0 Auto, 100000000 Custom.'),
        locked(feature('Integer', 'StreamFrameGeneratorAccumTime', ns='Custom',
                       value='StreamFrameGeneratorAccumTime_Reg', min_value=1, max_value=100000000, unit='us',
                       tooltip='Accumulation time of a generated frame in microseconds.',
                       description='How long the frame generator gathers events into one frame. Writing it '
                                   'selects the Custom preset. Cannot be changed while the stream is grabbing.'),
               evs=True),
        value_reg('StreamFrameGeneratorAccumTime', 0x2502, 'RW', sign='Unsigned', nocache=True, poll=True,
                  tooltip='Accumulation time.', description='A 32-bit count of microseconds.'),
        locked(feature('Float', 'StreamFrameGeneratorFPS', ns='Custom', value='StreamFrameGeneratorFPS_Reg',
                       min_value='0.0', max_value=1000, inc=0.5, unit='Hz', representation='Linear',
                       notation='Fixed', precision=1, tooltip='Frame rate of the frame generator.',
                       description='How many frames per second the frame generator builds from the events. Under '
                                   'the Auto preset the accumulation time follows it. Cannot be changed while the '
                                   'stream is grabbing.'), evs=True),
        float_reg('StreamFrameGeneratorFPS', 0x2503, 'RW', tooltip='Frame rate.',
                  description='A 64-bit floating-point value in hertz.'),
        locked(feature('Enumeration', 'StreamEvsColorTheme', ns='Custom', value='StreamEvsColorTheme_Reg',
                       entries=[('Light', 0), ('Dark', 1), ('CoolWarm', 2), ('Gray', 3)], entry_ns='Custom',
                       tooltip='Colours of a generated frame.',
                       description='The palette with which the frame generator draws positive and negative '
                                   'events. Cannot be changed while the stream is grabbing.'), evs=True),
        value_reg('StreamEvsColorTheme', 0x2506, 'RW', tooltip='Colour theme as a number.',
                  description='0 light, 1 dark, 2 cool-warm, 3 gray.'),
        locked(feature('Enumeration', 'StreamEvsBitDepth', ns='Custom', value='StreamEvsBitDepth_Reg',
                       entries=[('Bits8', 0), ('Bits24', 1)], entry_ns='Custom',
                       tooltip='Bit depth of a generated frame.',
                       description='Whether the frame generator writes 8-bit gray or 24-bit colour pixels. Cannot '
                                   'be changed while the stream is grabbing.'), evs=True),
        value_reg('StreamEvsBitDepth', 0x2505, 'RW', tooltip='Bit depth as a number.',
                  description='0 eight bits, 1 twenty-four bits.'),
    ]
    for name, address, tooltip, description in (
            ('StreamEvsEventRate', 0x2507, 'Events per second.', 'The rate of events the stream receives.'),
            ('StreamEvsGvspFrameRate', 0x2508, 'Stream frames per second.',
             'The rate of event frames the stream receives from the camera.'),
            ('StreamEvsLinkThroughput', 0x2509, 'Throughput of the link.',
             'The data rate the stream receives from the camera.')):
        evs_nodes.append(evs(feature('Float', name, ns='Custom', imposed='RO', value=name + '_Reg',
                                     tooltip=tooltip, description=description + ' Measured while grabbing.')))
        evs_nodes.append(float_reg(name, address, 'RO', tooltip=tooltip, description='Measured by the stream.'))
    evs_nodes += [
        locked(feature('Integer', 'StreamEvsEventBufferPoolSize', ns='Custom',
                       value='StreamEvsEventBufferPoolSize_Reg', min_value=1, max_value=131072, unit='MB',
                       representation='Linear', tooltip='Memory for received events in megabytes.',
                       description='How much memory the stream keeps for events between reception and '
                                   'delivery. Cannot be changed while the stream is grabbing.'), evs=True),
        value_reg('StreamEvsEventBufferPoolSize', 0x2504, 'RW', sign='Unsigned', nocache=True,
                  tooltip='Event buffer pool size.', description='A 64-bit count of megabytes.'),
    ]

    multipart = [
        reg('MultipartFeatures_Implemented_Reg', 0x2600, 'RO', cache=None,
            tooltip='Whether this stream receives multipart payloads.',
            description='1 on a driver-assisted multipart stream, else 0.'),
        feature('Integer', 'StreamMultipartNumParts', ns='Custom', value='StreamMultipartNumParts_Reg',
                available=MULTIPART, min_value=1, max_value=16384, representation='Linear',
                tooltip='Number of parts of a multipart payload.',
                description='How many parts one multipart buffer is prepared for.'),
        value_reg('StreamMultipartNumParts', 0x2610, 'RW', sign='Unsigned', nocache=True,
                  tooltip='Number of parts.', description='A 64-bit count.'),
    ]

    def names(nodes):
        return [n['name'] for k, n in nodes if k not in ('IntReg', 'FloatReg')]

    evs_order = ['StreamEvsOutputFormat', 'StreamFrameGeneratorAccumTimePreset', 'StreamFrameGeneratorAccumTime',
                 'StreamFrameGeneratorFPS', 'StreamEvsColorTheme', 'StreamEvsBitDepth', 'StreamEvsEventRate',
                 'StreamEvsGvspFrameRate', 'StreamEvsLinkThroughput', 'StreamEvsEventBufferPoolSize']
    assert sorted(evs_order) == sorted(names(evs_nodes))
    buffer_order = ['StreamAnnouncedBufferCount', 'StreamBufferHandlingMode', 'StreamAnnounceBufferMinimum',
                    'StreamDeliveredFrameCount', 'StreamLostFrameCount', 'StreamInputBufferCount',
                    'StreamOutputBufferCount', 'StreamStartedFrameCount', 'PayloadSize', 'StreamIsGrabbing',
                    'StreamChunkCountMaximum', 'StreamBufferAlignment', 'StreamMissedImageCount',
                    'StreamMissedPacketCount', 'StreamCumulativeMissedImageCount',
                    'StreamCumulativeIncompleteImageCount', 'StreamPacketResendEnable', 'StreamMulticastEnable',
                    'StreamAutoNegotiatePacketSize', 'StreamMaxNumResendRequestsPerImage']
    assert buffer_order == names(buffers)

    root = cat('Root', ['StreamInformation', 'BufferHandlingControl', 'EvsFeatures', 'MultipartFeatures'],
               imposed='RO', tooltip='The features of a GenTL data stream module.',
               description='A data stream module of the Tavric GenTL producer: one stream channel of a GigE '
                           'Vision camera, its buffers, its statistics and its receive settings.')
    del root['display']
    groups = [
        (cat('StreamInformation', names(info), imposed='RO', tooltip='Identity of the data stream.',
             description='Which stream channel this is and of what kind.'), info),
        (cat('BufferHandlingControl', buffer_order, imposed='RO', tooltip='Buffers, counters and receive settings.',
             description='The buffers of the stream and how they are handled, what the stream has received and '
                         'lost, and how it asks for lost packets.'), buffers),
        (cat('EvsFeatures', evs_order, ns='Custom', imposed='RO', tooltip='Event-sensor stream features.',
             description='Settings and measurements of the event-sensor streams: output format and the frame '
                         'generator that turns events into frames. Present only on event-sensor streams.'),
         evs_nodes),
        (cat('MultipartFeatures', names(multipart), ns='Custom', imposed='RO', tooltip='Multipart stream features.',
             description='Settings of driver-assisted multipart streams.'), multipart),
    ]
    port = {'name': 'StreamPort', 'ns': 'Standard', 'visibility': 'Invisible', 'imposed': 'RW',
            'display': 'Stream Port', 'tooltip': 'Port of the data stream module.'}
    return {'port': 'StreamPort', 'tooltip': 'Tavric GenTL producer: data stream module', 'root': root,
            'groups': groups, 'port_node': port}
