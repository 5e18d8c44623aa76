"""The shared binding fixture with an inode table besides, for the tests of
vorx_inode."""
import vorx64_testctl as ctl
import vorx_inode
import vorx_itabm
from binding_fixture import BindingTest

# Counter names in the order quota_set takes and quota_get returns them.
COUNTERS = ('fscurrentq', 'fscurrentu', 'fstotalq', 'fstotalu', 'stcurrentq', 'stcurrentu',
            'sttotalq', 'sttotalu', 'filescurrent', 'filestotal')


class InodeTest(BindingTest):
    module = vorx_inode

    def setUp(self):
        super(InodeTest, self).setUp()
        self.itab = vorx_itabm.pyITable()
        self.itab.itab_open(self.env, 'main')
        ctl.reset()

    def inode(self, ino, init=True, setnode=None):
        """An open (and by default initialised) pyInode on ino."""
        node = vorx_inode.pyInode()
        node.inode_open(self.itab, setnode, ino)
        if init:
            node.inode_init(1, False)
        return node
