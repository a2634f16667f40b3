"""The interface module's features and registers (the document behind the interface port)."""


def interface_document(m):
    reg, sreg, feature, cat = m.reg, m.sreg, m.feature, m.cat

    def ro_int(name, tooltip, description, representation, available=None, value=None):
        f = feature('Integer', name, imposed='RO', value=value or name + '_Reg', tooltip=tooltip,
                    description=description, representation=representation)
        if available:
            f[1]['available'] = available
        return f

    info = [
        sreg('InterfaceID', 0x0100, 'RO', tooltip='Identifier of the interface.',
             description='The ID of this interface, as TLGetInterfaceID gives it: the MAC address of its '
                         'adapter as twelve hexadecimal digits, with a colon and a number for the further '
                         'addresses of one adapter.'),
        sreg('InterfaceDisplayName', 0x0200, 'RO', tooltip='User readable name of the interface.',
             description='A name of this interface for lists shown to users.'),
        feature('Enumeration', 'InterfaceType', imposed='RO', value='InterfaceType_Reg',
                entries=m.TL_TYPES_INTERFACE, entry_tips=m.TL_TYPE_TIPS,
                tooltip='Transport layer type of the interface.',
                description='The transport technology of this interface: GigE Vision.'),
        reg('InterfaceType_Reg', 0x0300, 'RO', tooltip='Interface type as a number.',
            description='0 for GigE Vision.'),
        feature('Integer', 'GevInterfaceGatewaySelector', imposed='RW', value='GevInterfaceGatewaySelector_Reg',
                available='GevInterfaceGatewaySelector_Available_Reg', selected=['GevInterfaceGateway'],
                tooltip='Selector for the gateways of the interface.',
                description='Selects a default gateway of the interface. Not available in this producer.'),
        reg('GevInterfaceGatewaySelector_Reg', 0x0400, 'RW', tooltip='Selected gateway.',
            description='Not implemented.'),
        reg('GevInterfaceGatewaySelector_Available_Reg', 0x0401, 'RO', tooltip='Whether gateways can be selected.',
            description='Always 0.'),
        feature('Integer', 'GevInterfaceGateway', imposed='RO', value='GevInterfaceGateway_Reg',
                available='GevInterfaceGateway_Available_Reg', tooltip='IP address of the selected gateway.',
                description='The default gateway of the interface. Not available in this producer.'),
        reg('GevInterfaceGateway_Reg', 0x0500, 'RO', tooltip='Gateway address.', description='Not implemented.'),
        reg('GevInterfaceGateway_Available_Reg', 0x0501, 'RO', tooltip='Whether the gateway can be read.',
            description='Always 0.'),
        ro_int('GevInterfaceMACAddress', 'MAC address of the interface.',
               'The hardware address of the adapter that carries this interface.', 'MACAddress'),
        reg('GevInterfaceMACAddress_Reg', 0x0600, 'RO', tooltip='MAC address.',
            description='The adapter\'s MAC address, first byte most significant.'),
        feature('Integer', 'GevInterfaceSubnetSelector', imposed='RW', value='GevInterfaceSubnetSelector_Reg',
                available='GevInterfaceSubnetSelector_Available_Reg',
                selected=['GevInterfaceSubnetIPAddress', 'GevInterfaceSubnetMask'],
                tooltip='Selector for the subnets of the interface.',
                description='Selects one of the IP subnets of the interface. Not available in this producer: '
                            'each IPv4 address of an adapter is an interface of its own.'),
        reg('GevInterfaceSubnetSelector_Reg', 0x0700, 'RW', tooltip='Selected subnet.',
            description='Not implemented.'),
        reg('GevInterfaceSubnetSelector_Available_Reg', 0x0701, 'RO', tooltip='Whether subnets can be selected.',
            description='Always 0.'),
        ro_int('GevInterfaceSubnetIPAddress', 'IP address of the interface.',
               'The IPv4 address of this interface on its subnet.', 'IPV4Address'),
        reg('GevInterfaceSubnetIPAddress_Reg', 0x0800, 'RO', tooltip='IP address.',
            description='The interface\'s IPv4 address.'),
        ro_int('GevInterfaceSubnetMask', 'Subnet mask of the interface.',
               'The IPv4 subnet mask of this interface.', 'IPV4Address'),
        reg('GevInterfaceSubnetMask_Reg', 0x0900, 'RO', tooltip='Subnet mask.',
            description='The interface\'s IPv4 subnet mask.'),
    ]

    def device_string(name, address, tooltip, description):
        return sreg(name, address, 'RO', available=name + '_Available_Reg', tooltip=tooltip,
                    description=description)

    def available(name, address, feature_name):
        return reg(name + '_Available_Reg', address, 'RO', invalidators=[feature_name],
                   tooltip='Whether the selected device has this value.',
                   description='1 when the selector names a device of the list, else 0.')

    devices = [
        feature('Command', 'DeviceUpdateList', imposed='RW', value='DeviceUpdateList_Reg', command_value=0,
                tooltip='Updates the list of devices.',
                description='Discovers the cameras reachable through this interface again. Afterwards the '
                            'device selector ranges over the new list; a selector beyond its end selects no '
                            'device.'),
        reg('DeviceUpdateList_Reg', 0x1000, 'WO', tooltip='Runs device discovery.',
            description='Any value written runs a discovery of 100 ms.'),
        feature('Integer', 'DeviceSelector', imposed='RW', value='DeviceSelector_Reg', min='DeviceSelector_Min_Reg',
                max='DeviceSelector_Max_Reg', representation='Linear',
                selected=['DeviceID', 'DeviceVendorName', 'DeviceModelName', 'InterfaceDeviceAccessStatus',
                          'DeviceSerialNumber', 'DeviceUserID', 'GevDeviceIPAddress', 'GevDeviceSubnetMask',
                          'GevDeviceMACAddress'],
                tooltip='Selector for the different devices.',
                description='Selects the device that the device features describe, by its index in the device '
                            'list of the last discovery, from 0 to the number of devices minus one.'),
        reg('DeviceSelector_Reg', 0x1100, 'RW', tooltip='Index of the selected device.',
            description='The index of the selected device; an index outside the list is refused.'),
        reg('DeviceSelector_Min_Reg', 0x1102, 'RO', invalidators=['DeviceSelector'],
            tooltip='Smallest device index.', description='Always 0.'),
        reg('DeviceSelector_Max_Reg', 0x1103, 'RO', invalidators=['DeviceSelector'],
            tooltip='Largest device index.', description='The number of devices minus one, or 0 when there is none.'),
        device_string('DeviceID', 0x1200, 'Identifier of the selected device.',
                      'The ID of the selected device, as IFGetDeviceID gives it and IFOpenDevice takes it: the '
                      'serial number the camera announces in its discovery answer.'),
        available('DeviceID', 0x1201, 'DeviceID'),
        device_string('DeviceVendorName', 0x1300, 'Vendor of the selected device.',
                      'The manufacturer name the selected camera announces.'),
        available('DeviceVendorName', 0x1301, 'DeviceVendorName'),
        device_string('DeviceModelName', 0x1400, 'Model of the selected device.',
                      'The model name the selected camera announces.'),
        available('DeviceModelName', 0x1401, 'DeviceModelName'),
        feature('Enumeration', 'InterfaceDeviceAccessStatus', ns='Custom', imposed='RO',
                display='Device Access Status', value='DeviceAccessStatus_Reg',
                available='DeviceAccessStatus_Available_Reg',
                entries=[('ReadWrite', 0), ('ReadOnly', 1), ('NoAccess', 2)],
                entry_tips={'ReadWrite': 'The device can be opened for control.',
                            'ReadOnly': 'The device can be opened for reading only.',
                            'NoAccess': 'The device cannot be opened.'},
                tooltip='Access status of the selected device.',
                description='Whether and how the selected camera can be opened from this host.'),
        reg('DeviceAccessStatus_Reg', 0x1500, 'RO', tooltip='Access status as a number.',
            description='0 read and write, 1 read only, 2 no access.'),
        reg('DeviceAccessStatus_Available_Reg', 0x1501, 'RO', invalidators=['InterfaceDeviceAccessStatus'],
            tooltip='Whether the access status can be read.', description='Always 0.'),
        device_string('DeviceSerialNumber', 0x1600, 'Serial number of the selected device.',
                      'The serial number the selected camera announces.'),
        available('DeviceSerialNumber', 0x1601, 'DeviceSerialNumber'),
        device_string('DeviceUserID', 0x1700, 'User-defined name of the selected device.',
                      'The user-defined name the selected camera announces; empty when none was given.'),
        available('DeviceUserID', 0x1701, 'DeviceUserID'),
        ro_int('GevDeviceIPAddress', 'IP address of the selected device.',
               'The current IPv4 address the selected camera announces.', 'IPV4Address',
               available='GevDeviceIPAddress_Available_Reg'),
        reg('GevDeviceIPAddress_Reg', 0x1800, 'RO', tooltip='Device IP address.',
            description='From the discovery answer.'),
        available('GevDeviceIPAddress', 0x1801, 'GevDeviceIPAddress'),
        ro_int('GevDeviceSubnetMask', 'Subnet mask of the selected device.',
               'The current IPv4 subnet mask the selected camera announces.', 'IPV4Address',
               available='GevDeviceSubnetMask_Available_Reg'),
        reg('GevDeviceSubnetMask_Reg', 0x1900, 'RO', tooltip='Device subnet mask.',
            description='From the discovery answer.'),
        available('GevDeviceSubnetMask', 0x1901, 'GevDeviceSubnetMask'),
        ro_int('GevDeviceMACAddress', 'MAC address of the selected device.',
               'The hardware address the selected camera announces.', 'MACAddress',
               available='GevDeviceMACAddress_Available_Reg'),
        reg('GevDeviceMACAddress_Reg', 0x2000, 'RO', tooltip='Device MAC address.',
            description='From the discovery answer.'),
        available('GevDeviceMACAddress', 0x2001, 'GevDeviceMACAddress'),
    ]
    root = cat('Root', ['InterfaceInformation', 'DeviceEnumeration'], imposed='RO',
               tooltip='The features of a GenTL interface module.',
               description='An interface module of the Tavric GenTL producer: one IPv4 address of a host network '
                           'adapter, and the cameras discovered through it.')
    del root['display']
    groups = [
        (cat('InterfaceInformation', [n['name'] for k, n in info if k != 'IntReg'], imposed='RO',
             tooltip='Identity and addresses of the interface.',
             description='What the interface is and how it is addressed.'), info),
        (cat('DeviceEnumeration', [n['name'] for k, n in devices if k != 'IntReg'], visibility='Expert',
             imposed='RO', tooltip='The devices on the interface.',
             description='The cameras the last discovery found through this interface.'), devices),
    ]
    port = {'name': 'InterfacePort', 'ns': 'Standard', 'visibility': 'Invisible', 'imposed': 'RW',
            'display': 'Interface Port', 'tooltip': 'Port of the interface module.'}
    return {'port': 'InterfacePort', 'tooltip': 'Tavric GenTL producer: interface module', 'root': root,
            'groups': groups, 'port_node': port}
