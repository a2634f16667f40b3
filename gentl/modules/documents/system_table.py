"""The system module's features and registers (the document behind the TL port)."""


def system_document(m):
    reg, sreg, feature, cat, words = m.reg, m.sreg, m.feature, m.cat, m.words
    C = 'Custom'

    def ro_int(name, tooltip, description):
        return feature('Integer', name, imposed='RO', value=name + '_Reg', tooltip=tooltip,
                       description=description)

    info = [
        sreg('TLID', 0x0100, 'RO', visibility='Expert', tooltip='Unique identifier of the GenTL producer.',
             description='The identifier of this transport layer producer, the same text as the TL_INFO_ID '
                         'answer of TLGetInfo.'),
        sreg('TLVendorName', 0x0200, 'RO', visibility='Beginner', tooltip='Name of the vendor of the producer.',
             description='The maker of this GenTL producer, as the TL_INFO_VENDOR answer of TLGetInfo.'),
        sreg('TLModelName', 0x0300, 'RO', tooltip='Name of the model of the producer.',
             description='The model name of this GenTL producer, as the TL_INFO_MODEL answer of TLGetInfo.'),
        sreg('TLVersion', 0x0400, 'RO', tooltip='Version of the producer.',
             description='The version of this GenTL producer, four numbers separated by dots, as the '
                         'TL_INFO_VERSION answer of TLGetInfo.'),
        sreg('TLFileName', 0x0500, 'RO', tooltip='File name of the producer library.',
             description='The file name of the library that holds this producer, without its folder.'),
        sreg('TLDisplayName', 0x0600, 'RO', tooltip='User readable name of the producer.',
             description='A name of this producer for lists shown to users.'),
        sreg('TLPath', 0x0700, 'RO', tooltip='Full path of the producer library.',
             description='The folder and file name of the library that holds this producer.'),
        feature('Enumeration', 'TLType', imposed='RO', constant=0, entries=m.TL_TYPES_SYSTEM,
                entry_tips=m.TL_TYPE_TIPS, tooltip='Transport layer type of the producer.',
                description='The transport technology this producer serves. It is GigE Vision: the producer '
                            'reaches cameras on Ethernet networks.'),
        reg('TLType_Reg', 0x0800, 'RO', tooltip='Transport layer type as a number.',
            description='The transport layer type as a number, 0 for GigE Vision.'),
        ro_int('GenTLVersionMajor', 'Major version of the GenTL standard the producer implements.',
               'The major version number of the GenTL standard that this producer follows.'),
        reg('GenTLVersionMajor_Reg', 0x0900, 'RO', tooltip='Major GenTL version.',
            description='Answers the major version of the GenTL standard.'),
        ro_int('GenTLVersionMinor', 'Minor version of the GenTL standard the producer implements.',
               'The minor version number of the GenTL standard that this producer follows.'),
        reg('GenTLVersionMinor_Reg', 0x1000, 'RO', tooltip='Minor GenTL version.',
            description='Answers the minor version of the GenTL standard.'),
        ro_int('GenTLSFNCVersionMajor', 'Major version of the GenTL Standard Features Naming Convention.',
               'The major version number of the GenTL SFNC that this description follows.'),
        reg('GenTLSFNCVersionMajor_Reg', 0x1100, 'RO', tooltip='Major GenTL SFNC version.',
            description='Answers the major version of the GenTL SFNC.'),
        ro_int('GenTLSFNCVersionMinor', 'Minor version of the GenTL Standard Features Naming Convention.',
               'The minor version number of the GenTL SFNC that this description follows.'),
        reg('GenTLSFNCVersionMinor_Reg', 0x1200, 'RO', tooltip='Minor GenTL SFNC version.',
            description='Answers the minor version of the GenTL SFNC.'),
        ro_int('GenTLSFNCVersionSubMinor', 'Sub-minor version of the GenTL Standard Features Naming Convention.',
               'The sub-minor version number of the GenTL SFNC that this description follows.'),
        reg('GenTLSFNCVersionSubMinor_Reg', 0x1300, 'RO', tooltip='Sub-minor GenTL SFNC version.',
            description='Answers the sub-minor version of the GenTL SFNC.'),
        ro_int('GevVersionMajor', 'Major version of the GigE Vision standard the producer implements.',
               'The major version number of the GigE Vision standard that this producer speaks.'),
        reg('GevVersionMajor_Reg', 0x1400, 'RO', tooltip='Major GigE Vision version.',
            description='Answers the major version of the GigE Vision standard.'),
        ro_int('GevVersionMinor', 'Minor version of the GigE Vision standard the producer implements.',
               'The minor version number of the GigE Vision standard that this producer speaks.'),
        reg('GevVersionMinor_Reg', 0x1500, 'RO', tooltip='Minor GigE Vision version.',
            description='Answers the minor version of the GigE Vision standard.'),
    ]

    interfaces = [
        feature('Command', 'InterfaceUpdateList', imposed='RW', value='InterfaceUpdateList_Reg', command_value=1,
                tooltip='Updates the list of interfaces.',
                description='Lists the host network interfaces again. Afterwards the interface selector ranges '
                            'over the new list; a selector beyond its end selects no interface.'),
        reg('InterfaceUpdateList_Reg', 0x1600, 'WO', tooltip='Runs the interface list update.',
            description='Any value written runs the update.'),
        feature('Integer', 'InterfaceSelector', imposed='RW', value='InterfaceSelector_Reg',
                min='InterfaceSelector_Min_Reg', max='InterfaceSelector_Max_Reg', representation='Linear',
                selected=['InterfaceID', 'GevInterfaceMACAddress', 'GevInterfaceDefaultIPAddress',
                          'GevInterfaceDefaultSubnetMask'],
                tooltip='Selector for the different interfaces.',
                description='Selects the interface that the interface features describe, by its index in the '
                            'interface list, from 0 to the number of interfaces minus one.'),
        reg('InterfaceSelector_Reg', 0x1700, 'RW', tooltip='Index of the selected interface.',
            description='The index of the selected interface; an index outside the list is refused.'),
        reg('InterfaceSelector_Min_Reg', 0x1702, 'RO', invalidators=['InterfaceSelector'],
            tooltip='Smallest interface index.', description='Always 0.'),
        reg('InterfaceSelector_Max_Reg', 0x1703, 'RO', invalidators=['InterfaceSelector'],
            tooltip='Largest interface index.',
            description='The number of interfaces minus one, or 0 when there is none.'),
        sreg('InterfaceID', 0x1800, 'RO', available='InterfaceID_Available_Reg',
             tooltip='Identifier of the selected interface.',
             description='The ID of the selected interface, as TLGetInterfaceID gives it and TLOpenInterface '
                         'takes it: the MAC address of its adapter as twelve hexadecimal digits, with a colon '
                         'and a number for the further addresses of one adapter.'),
        reg('InterfaceID_Available_Reg', 0x1801, 'RO', invalidators=['InterfaceID'],
            tooltip='Whether the selected interface exists.',
            description='1 when the selector names an interface of the list, else 0.'),
        ro_int('GevInterfaceMACAddress', 'MAC address of the selected interface.',
               'The hardware address of the adapter of the selected interface. Open the interface to read it '
               'from the interface module.'),
        reg('GevInterfaceMACAddress_Reg', 0x1900, 'RO', tooltip='MAC address of the selected interface.',
            description='Answered by an open interface module only.'),
        reg('GevInterfaceMACAddress_Available_Reg', 0x1901, 'RO', tooltip='Whether the MAC address can be read.',
            description='Always 0 in the system module.'),
        ro_int('GevInterfaceDefaultIPAddress', 'IP address of the selected interface.',
               'The IPv4 address of the selected interface. Open the interface to read it from the interface '
               'module.'),
        reg('GevInterfaceDefaultIPAddress_Reg', 0x2000, 'RO', tooltip='IP address of the selected interface.',
            description='Answered by an open interface module only.'),
        reg('GevInterfaceDefaultIPAddress_Available_Reg', 0x2001, 'RO',
            tooltip='Whether the IP address can be read.', description='Always 0 in the system module.'),
        ro_int('GevInterfaceDefaultSubnetMask', 'Subnet mask of the selected interface.',
               'The IPv4 subnet mask of the selected interface. Open the interface to read it from the interface '
               'module.'),
        reg('GevInterfaceDefaultSubnetMask_Reg', 0x2100, 'RO', tooltip='Subnet mask of the selected interface.',
            description='Answered by an open interface module only.'),
        reg('GevInterfaceDefaultSubnetMask_Available_Reg', 0x2101, 'RO',
            tooltip='Whether the subnet mask can be read.', description='Always 0 in the system module.'),
    ]
    for kind, node in interfaces:
        if node['name'] in ('GevInterfaceMACAddress', 'GevInterfaceDefaultIPAddress',
                            'GevInterfaceDefaultSubnetMask'):
            node['available'] = node['name'] + '_Available_Reg'
            node['representation'] = 'MACAddress' if 'MAC' in node['name'] else 'IPV4Address'

    def action_int(name, tooltip, description, representation=None):
        f = feature('Integer', name, ns=C, imposed='RW', value=name + '_Reg', tooltip=tooltip,
                    description=description)
        if representation:
            f[1]['representation'] = representation
        return f

    action = [
        feature('Command', 'ActionCommandFireCommand', ns=C, imposed='RW', display='Fire Action Command',
                value='ActionCommandFireCommand_Reg', command_value=1,
                tooltip='Sends the action command to the target address.',
                description='Sends one GigE Vision action command with the device key, group key, group mask and '
                            'execute time below to the target address, from every IPv4 address of the host. '
                            'Cameras whose keys and mask match act; no acknowledge is awaited.'),
        reg('ActionCommandFireCommand_Reg', 0x4000, 'WO', ns=C, tooltip='Fires the action command.',
            description='Any value written sends the action command.'),
        action_int('ActionCommandDeviceKey', 'Device key of the action command.',
                   'The device key the action command carries; a camera acts only when it equals its own '
                   'action device key.'),
        reg('ActionCommandDeviceKey_Reg', 0x4200, 'RW', ns=C, tooltip='Device key.',
            description='32-bit device key.'),
        action_int('ActionCommandGroupKey', 'Group key of the action command.',
                   'The group key the action command carries; a camera acts only on the actions whose group key '
                   'equals one of its own.'),
        reg('ActionCommandGroupKey_Reg', 0x4300, 'RW', ns=C, tooltip='Group key.',
            description='32-bit group key.'),
        action_int('ActionCommandGroupMask', 'Group mask of the action command.',
                   'The group mask the action command carries; it is and-ed with the camera\'s own group mask '
                   'and the camera acts when the result is not zero.'),
        reg('ActionCommandGroupMask_Reg', 0x4400, 'RW', ns=C, tooltip='Group mask.',
            description='32-bit group mask.'),
        action_int('ActionCommandTargetIP', 'Destination IP address of the action command.',
                   'The IPv4 address the action command is sent to; 255.255.255.255 reaches every network '
                   'attached to the host.', representation='IPV4Address'),
        reg('ActionCommandTargetIP_Reg', 0x4500, 'RW', ns=C, tooltip='Target IP address.',
            description='32-bit IPv4 address.'),
        action_int('ActionCommandExecuteTime', 'Time at which the cameras execute the action.',
                   'The camera timestamp at which a scheduled action is executed. 0 sends an action command '
                   'without a time, which the cameras execute as they receive it.'),
        reg('ActionCommandExecuteTime_Reg', 0x4600, 'RW', ns=C, tooltip='Execute time.',
            description='64-bit action time in camera timestamp ticks.'),
    ]

    threads = [
        feature('Enumeration', 'ThreadSelection', imposed='RW', value='ThreadSelection_Reg',
                entries=[('GrabThread', 0), ('EventThread', 1), ('HeartbeatThread', 2)],
                entry_tips={'GrabThread': 'The threads that receive and assemble stream data.',
                            'EventThread': 'The thread that listens for camera events on the message channel.',
                            'HeartbeatThread': 'The thread that keeps the control channel of an open camera '
                                               'alive.'},
                selected=['ThreadPriority'], tooltip='Selects the kind of producer thread.',
                description='Selects the kind of producer thread whose priority ThreadPriority shows and sets.'),
        reg('ThreadSelection_Reg', 0x6000, 'RW', tooltip='Selected thread kind.',
            description='0 grab, 1 event, 2 heartbeat.'),
        feature('Enumeration', 'ThreadPriority', imposed='RW', value='ThreadPriority_Reg',
                entries=[('BelowNormal', 0), ('Normal', 1), ('AboveNormal', 2), ('Critical', 3)],
                tooltip='Priority of the selected kind of thread.',
                description='The scheduling priority that threads of the selected kind give themselves when '
                            'they start. The setting holds for the whole process and reaches only threads that '
                            'start after it was changed.'),
        reg('ThreadPriority_Reg', 0x6100, 'RW', tooltip='Priority setting of the selected thread kind.',
            description='0 below normal, 1 normal, 2 above normal, 3 critical.'),
    ]

    impl = 'WindowsDriverFeatures_Implemented_Reg'
    driver = [
        feature('String', 'DriverVersion', ns=C, imposed='RO', value='DriverVersion_Reg', implemented=impl,
                tooltip='Version of the packet filter driver.',
                description='The version text of the Tavric LWF packet filter driver, or a text saying that '
                            'the driver is not installed or does not tell its version.'),
        sreg('DriverVersion_Reg', 0x7011, 'RO', length=256, ns=C, tooltip='Driver version text.',
             description='Asked of the driver at every read.'),
        feature('Command', 'WriteDriverLogToFileCommand', ns=C, imposed='RW', display='Save Tavric LWF Driver Log',
                value='WriteDriverLogToFileCommand_Reg', command_value=1, implemented=impl,
                tooltip='Writes the driver log to the log file.',
                description='Asks the packet filter driver to write its internal log, oldest entry first, into '
                            'the file named by WriteDriverLogToFilePath. Missing folders are created first.'),
        reg('WriteDriverLogToFileCommand_Reg', 0x7000, 'WO', ns=C, tooltip='Writes the driver log.',
            description='Any value written sends the request.'),
        feature('String', 'WriteDriverLogToFilePath', ns=C, imposed='RW', display='Log Filename',
                value='WriteDriverLogToFilePath_Reg', implemented=impl, tooltip='File for the driver log.',
                description='The path of the file the driver log is written to; a relative path is taken '
                            'from the current folder of the program.'),
        sreg('WriteDriverLogToFilePath_Reg', 0x7010, 'RW', length=256, ns=C, visibility='Expert',
             tooltip='Driver log file path.', description='1 to 259 characters.'),
        feature('Enumeration', 'LwfDriverLogLevel', ns=C, imposed='RW', display='Log Level',
                value='LwfDriverLogLevel_Reg', implemented=impl, entry_ns=C,
                entries=[('LL_NONE', 0), ('LL_FATAL', 100), ('LL_ERROR', 200), ('LL_WARNING', 300),
                         ('LL_INFO', 400), ('LL_DEBUG', 500), ('LL_VERBOSE', 600)],
                tooltip='Log level of the packet filter driver.',
                description='The most detailed level of the entries the driver keeps in its log.'),
        reg('LwfDriverLogLevel_Reg', 0x7012, 'RW', ns=C, tooltip='Driver log level.',
            description='Asked of or sent to the driver at every access.'),
        feature('Command', 'ClearDriverLogCommand', ns=C, imposed='RW', display='Clear the Tavric LWF driver log',
                value='ClearDriverLogCommand_Reg', command_value=1, implemented=impl,
                tooltip='Clears the driver log.',
                description='Asks the packet filter driver to empty its internal log.'),
        reg('ClearDriverLogCommand_Reg', 0x7013, 'WO', ns=C, tooltip='Clears the driver log.',
            description='Any value written sends the request.'),
        reg(impl, 0x7001, 'RO', ns=C, tooltip='Whether the driver features are implemented.',
            description='Always 1: the driver requests are answered, also without the driver.'),
    ]

    root = cat('Root', ['SystemInformation', 'InterfaceEnumeration', 'ActionCommandControl', 'ThreadControl',
                        'Driver'], imposed='RO', tooltip='The features of the GenTL system module.',
               description='The transport layer module of the Tavric GenTL producer: its identity and versions, '
                           'the host interfaces, the system-wide action command, the priorities of its threads '
                           'and the packet filter driver.')
    del root['display']
    groups = [
        (cat('SystemInformation', [n['name'] for k, n in info if k != 'IntReg'], imposed='RO',
             tooltip='Identity and versions of the producer.',
             description='What the producer is and which standards it follows.'), info),
        (cat('InterfaceEnumeration', [n['name'] for k, n in interfaces if k != 'IntReg'], visibility='Expert',
             imposed='RO', tooltip='The host interfaces.',
             description='The network interfaces of the host through which cameras are reached.'), interfaces),
        (cat('ActionCommandControl', [n['name'] for k, n in action if k != 'IntReg'], ns=C, visibility='Expert',
             imposed='RO', tooltip='The system-wide action command.',
             description='An action command that triggers every matching camera on all networks at once.'),
         action),
        (cat('ThreadControl', [n['name'] for k, n in threads if k != 'IntReg'], visibility='Expert',
             tooltip='Priorities of the producer threads.',
             description='How urgently the producer\'s own threads are scheduled.'), threads),
        (cat('Driver', ['DriverVersion', 'WriteDriverLogToFileCommand', 'WriteDriverLogToFilePath',
                        'LwfDriverLogLevel', 'ClearDriverLogCommand'], visibility='Expert',
             tooltip='The packet filter driver.',
             description='Version and log of the Tavric LWF packet filter driver.'), driver),
    ]
    port = {'name': 'TLPort', 'ns': 'Standard', 'visibility': 'Invisible', 'imposed': 'RW',
            'display': 'TL Port', 'tooltip': 'Port of the system module.'}
    return {'port': 'TLPort', 'tooltip': 'Tavric GenTL producer: system module', 'root': root, 'groups': groups,
            'port_node': port}
