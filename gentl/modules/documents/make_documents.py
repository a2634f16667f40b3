#!/usr/bin/env python3
"""Writes the GenApi register descriptions the system, interface and data-stream modules serve.

The documents are generated from the tables below (one entry per feature and per
register) so that names, addresses, lengths, access modes, namespaces and links are
written once. Each document has the exact length its module's port URL announces;
only descriptive texts (tool tips, descriptions and a closing comment) decide that
length: the closing comment takes up whatever the texts leave.

Run from anywhere: python3 make_documents.py   (writes the .xml files beside it);
with --check it writes nothing and fails when the files differ from the tables.
"""

import os
import re
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))

SYSTEM_LENGTH = 44959
INTERFACE_LENGTH = 31445
STREAM_LENGTH = 49169

HEADER = ('<?xml version="1.0" encoding="UTF-8"?>'
          '<RegisterDescription ModelName="SFNC_Camera" VendorName="Generic" StandardNameSpace="None" '
          'SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" '
          'MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ToolTip="{tooltip}" '
          'ProductGuid="11111111-2222-3333-4444-555555555555" '
          'VersionGuid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" '
          'xmlns="http://www.genicam.org/GenApi/Version_1_1" '
          'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
          'xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1 '
          'http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd">')
FOOTER = '</RegisterDescription>'

WORD_EXCEPTIONS = {'CoaXPress': 'CoaXPress', 'LL_NONE': 'None', 'LL_FATAL': 'Fatal', 'LL_ERROR': 'Error',
                   'LL_WARNING': 'Warning', 'LL_INFO': 'Info', 'LL_DEBUG': 'Debug', 'LL_VERBOSE': 'Verbose'}


def words(name):
    """A feature name split into words: "InterfaceSelector" -> "Interface Selector",
    "USB3Vision" -> "USB 3 Vision", "GevInterfaceMACAddress" -> "Gev Interface MAC Address"."""
    if name in WORD_EXCEPTIONS:
        return WORD_EXCEPTIONS[name]
    s = re.sub(r'(?<=[a-z])(?=[A-Z0-9])', ' ', name)
    s = re.sub(r'(?<=[A-Z])(?=[A-Z][a-z])', ' ', s)
    s = re.sub(r'(?<=[A-Z])(?=[0-9])', ' ', s)
    s = re.sub(r'(?<=[0-9])(?=[A-Z])', ' ', s)
    return s.replace('_', ' ')


def element(tag, text):
    return '<%s>%s</%s>' % (tag, escape(str(text)), tag)


def base(node):
    """The elements every node shares, in the schema's order."""
    out = ''
    if node.get('tooltip'):
        out += element('ToolTip', node['tooltip'])
    if node.get('description'):
        out += element('Description', node['description'])
    if node.get('display'):
        out += element('DisplayName', node['display'])
    if node.get('visibility'):
        out += element('Visibility', node['visibility'])
    if node.get('implemented'):
        out += element('pIsImplemented', node['implemented'])
    if node.get('available'):
        out += element('pIsAvailable', node['available'])
    if node.get('locked'):
        out += element('pIsLocked', node['locked'])
    if node.get('imposed'):
        out += element('ImposedAccessMode', node['imposed'])
    return out


def open_tag(kind, node):
    return '<%s Name="%s" NameSpace="%s">' % (kind, node['name'], node.get('ns', 'Standard'))


def category(node):
    return (open_tag('Category', node) + base(node) + ''.join(element('pFeature', f) for f in node['features']) +
            '</Category>')


def int_reg(node, port):
    out = open_tag('IntReg', node) + base(node)
    for inv in node.get('invalidators', []):
        out += element('pInvalidator', inv)
    out += element('Address', '0x%04X' % node['address'] if node['address'] < 0x10000 else '0x%X' % node['address'])
    out += element('Length', 8) + element('AccessMode', node['access']) + element('pPort', port)
    out += caching(node) + element('Sign', node.get('sign', 'Signed')) + element('Endianess', 'LittleEndian')
    return out + '</IntReg>'


def caching(node):
    """Cachable (NoCache unless the node names its own; None leaves GenApi's default)
    and the polling time, in the schema's order."""
    out = ''
    cache = node.get('cache', 'NoCache')
    if cache:
        out += element('Cachable', cache)
    if node.get('polling'):
        out += element('PollingTime', node['polling'])
    return out


def float_reg(node, port):
    out = open_tag('FloatReg', node) + base(node)
    out += element('Address', '0x%04X' % node['address']) + element('Length', 8)
    out += element('AccessMode', node['access']) + element('pPort', port) + caching(node)
    out += element('Endianess', 'LittleEndian')
    return out + '</FloatReg>'


def string_reg(node, port):
    out = open_tag('StringReg', node) + base(node)
    out += element('Address', '0x%04X' % node['address']) + element('Length', node['length'])
    out += element('AccessMode', node['access']) + element('pPort', port) + element('Cachable', 'NoCache')
    return out + '</StringReg>'


def integer(node):
    out = open_tag('Integer', node) + base(node) + element('pValue', node['value'])
    if node.get('min'):
        out += element('pMin', node['min'])
    if 'min_value' in node:
        out += element('Min', node['min_value'])
    if node.get('max'):
        out += element('pMax', node['max'])
    if 'max_value' in node:
        out += element('Max', node['max_value'])
    if node.get('unit'):
        out += element('Unit', node['unit'])
    if node.get('representation'):
        out += element('Representation', node['representation'])
    for sel in node.get('selected', []):
        out += element('pSelected', sel)
    return out + '</Integer>'


def float_node(node):
    out = open_tag('Float', node) + base(node) + element('pValue', node['value'])
    for key, tag in (('min_value', 'Min'), ('max_value', 'Max'), ('inc', 'Inc'), ('unit', 'Unit'),
                     ('representation', 'Representation'), ('notation', 'DisplayNotation'),
                     ('precision', 'DisplayPrecision')):
        if key in node:
            out += element(tag, node[key])
    return out + '</Float>'


def boolean(node):
    return (open_tag('Boolean', node) + base(node) + element('pValue', node['value']) + element('OnValue', 1) +
            element('OffValue', 0) + '</Boolean>')


def command(node):
    return (open_tag('Command', node) + base(node) + element('pValue', node['value']) +
            element('CommandValue', node['command_value']) + '</Command>')


def string(node):
    return open_tag('String', node) + base(node) + element('pValue', node['value']) + '</String>'


def enumeration(node):
    out = open_tag('Enumeration', node) + base(node)
    for name, value in node['entries']:
        entry = {'name': name, 'ns': node.get('entry_ns', 'Standard'), 'display': words(name),
                 'tooltip': node.get('entry_tips', {}).get(name, '')}
        out += open_tag('EnumEntry', entry) + base(entry) + element('Value', value) + '</EnumEntry>'
    if 'constant' in node:
        out += element('Value', node['constant'])
    else:
        out += element('pValue', node['value'])
    for sel in node.get('selected', []):
        out += element('pSelected', sel)
    return out + '</Enumeration>'


def port(node):
    return open_tag('Port', node) + base(node) + '</Port>'


def render(doc, pad):
    port_name = doc['port']
    out = HEADER.format(tooltip=escape(doc['tooltip'], {'"': '&quot;'}))
    out += '<Group Comment="RootCategory">' + category(doc['root']) + '</Group>'
    out += '<Group Comment="SubCategories">' + ''.join(category(c) for c, _ in doc['groups']) + '</Group>'
    for cat, nodes in doc['groups']:
        out += '<Group Comment="%s">' % cat['name']
        for kind, node in nodes:
            if kind == 'IntReg':
                out += int_reg(node, port_name)
            elif kind == 'StringReg':
                out += string_reg(node, port_name)
            elif kind == 'FloatReg':
                out += float_reg(node, port_name)
            else:
                out += {'Integer': integer, 'Command': command, 'String': string, 'Enumeration': enumeration,
                        'Float': float_node, 'Boolean': boolean}[kind](node)
        out += '</Group>'
    out += '<Group Comment="SpecialFeatures">' + port(doc['port_node']) + '</Group>'
    return out + padding(pad) + FOOTER


PAD_NOTE = '<!-- Blank space keeps the document at the length its port URL announces. -->'


def padding(pad):
    """pad bytes of comment: the note, filled with blanks (a comment is no node)."""
    if pad == 0:
        return ''
    if pad < len(PAD_NOTE):
        return '<!--' + ' ' * (pad - 7) + '-->' if pad >= 7 else ' ' * pad
    return PAD_NOTE[:-3] + ' ' * (pad - len(PAD_NOTE)) + '-->'


def write(doc, length, file_name, check=False):
    text = render(doc, 0)
    if len(text) + 7 > length:
        sys.exit('%s: %d bytes before padding, more than %d: shorten its texts' % (file_name, len(text), length))
    text = render(doc, length - len(text))
    assert len(text) == length
    text.encode('ascii')
    path = os.path.join(HERE, file_name)
    if check:
        with open(path, encoding='ascii', newline='') as f:
            if f.read() != text:
                sys.exit('%s differs from its tables: run make_documents.py' % file_name)
        return
    with open(path, 'w', encoding='ascii', newline='') as f:
        f.write(text)
    print('%s: %d bytes' % (file_name, len(text)))


# --- shared helpers for the tables -------------------------------------------------

def reg(name, address, access, ns='Standard', tooltip='', description='', invalidators=(), visibility=None,
        **rest):
    node = {'name': name, 'address': address, 'access': access, 'ns': ns, 'tooltip': tooltip,
            'description': description, 'invalidators': list(invalidators), 'display': words(name)}
    if visibility:
        node['visibility'] = visibility
    node.update(rest)
    return ('IntReg', node)


def sreg(name, address, access, length=512, ns='Standard', tooltip='', description='', visibility=None,
         available=None, display=None):
    node = {'name': name, 'address': address, 'access': access, 'length': length, 'ns': ns, 'tooltip': tooltip,
            'description': description, 'display': display or words(name)}
    if visibility:
        node['visibility'] = visibility
    if available:
        node['available'] = available
    return ('StringReg', node)


def feature(kind, name, ns='Standard', visibility='Expert', imposed=None, display=None, **rest):
    node = {'name': name, 'ns': ns, 'visibility': visibility, 'display': display or words(name)}
    if imposed:
        node['imposed'] = imposed
    node.update(rest)
    return (kind, node)


def cat(name, features, ns='Standard', visibility='Beginner', imposed=None, tooltip='', description=''):
    node = {'name': name, 'ns': ns, 'visibility': visibility, 'features': features, 'display': words(name),
            'tooltip': tooltip, 'description': description}
    if imposed:
        node['imposed'] = imposed
    return node


TL_TYPES_SYSTEM = [('GigEVision', 0), ('CameraLink', 1), ('CameraLinkHS', 2), ('CoaXPress', 3),
                   ('USB3Vision', 4), ('Mixed', 5), ('Custom', 6)]
TL_TYPES_INTERFACE = [('GigEVision', 0), ('CameraLink', 1), ('CameraLinkHS', 2), ('CoaXPress', 3),
                      ('USB3Vision', 4), ('Custom', 5)]
TL_TYPE_TIPS = {
    'GigEVision': 'GigE Vision: cameras on Ethernet networks, controlled over GVCP and streaming over GVSP.',
    'CameraLink': 'Camera Link: cameras on a frame grabber with Camera Link cabling.',
    'CameraLinkHS': 'Camera Link HS: cameras on a frame grabber with Camera Link HS cabling.',
    'CoaXPress': 'CoaXPress: cameras on a frame grabber with coaxial cabling.',
    'USB3Vision': 'USB3 Vision: cameras on a USB 3 port.',
    'Mixed': 'Several transport technologies behind one system module.',
    'Custom': 'A transport technology of its own kind, outside the standard ones.',
}

from system_table import system_document  # noqa: E402
from interface_table import interface_document  # noqa: E402
from stream_table import stream_document  # noqa: E402

if __name__ == '__main__':
    check = '--check' in sys.argv[1:]
    write(system_document(sys.modules[__name__]), SYSTEM_LENGTH, 'system_document.xml', check)
    write(interface_document(sys.modules[__name__]), INTERFACE_LENGTH, 'interface_document.xml', check)
    write(stream_document(sys.modules[__name__]), STREAM_LENGTH, 'stream_document.xml', check)
