"""Small ONNX models with fixed weights for the inference suites, and numpy references.

  onnx_models.py make KIND OUT.onnx [N] writes the model, padded by a note of N bytes
  onnx_models.py damaged DAMAGE OUT.onnx  writes the convolution model with one damage
  onnx_models.py conv H W IN.f32        prints the convolution of a 1x3xHxW input
  onnx_models.py layers A.f32 B.f32     prints every node's output, node by node
  onnx_models.py split X.f32            the same for the model whose first node has two outputs
  onnx_models.py bino H W I0 I1 MASK    prints the stitch estimate: three warm-start passes, then one
  onnx_models.py normal H W I0 I1       prints the plain estimate
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid('', 11)]
IMAGE_MEAN = np.frombuffer(np.uint32(0x42DC59C1).tobytes(), np.float32)[0]
IMAGE_SCALE = np.frombuffer(np.uint32(0x3B8080C4).tobytes(), np.float32)[0]


def weights(seed, shape):
    return np.random.RandomState(seed).uniform(-1, 1, shape).astype(np.float32)


def conv_weights():
    return weights(1, (2, 3, 3, 3)), weights(2, (2,))


def conv(x, w, b, pad):
    n, c, h, width = x.shape
    k = w.shape[2]
    xp = np.pad(x, ((0, 0), (0, 0), (pad, pad), (pad, pad)))
    out = np.zeros((n, w.shape[0], h + 2 * pad - k + 1, width + 2 * pad - k + 1), np.float64)
    for o in range(w.shape[0]):
        for i in range(c):
            for dy in range(k):
                for dx in range(k):
                    out[:, o] += w[o, i, dy, dx] * xp[:, i, dy:dy + out.shape[2], dx:dx + out.shape[3]]
        out[:, o] += b[o]
    return out.astype(np.float32)


def pool(x, k, op):
    n, c, h, w = x.shape
    v = x[:, :, :h // k * k, :w // k * k].reshape(n, c, h // k, k, w // k, k)
    return op(v, axis=(3, 5)).astype(np.float32)


def tensor(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def make_conv():
    w, b = conv_weights()
    node = helper.make_node('Conv', ['input_0', 'w', 'b'], ['out'], name='conv', kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    graph = helper.make_graph([node], 'conv', [tensor('input_0', [1, 3, 'H', 'W'])],
                              [tensor('out', [1, 2, 'H', 'W'])],
                              [numpy_helper.from_array(w, 'w'), numpy_helper.from_array(b, 'b')])
    return helper.make_model(graph, opset_imports=OPSET)


def make_conv_dropout():
    """The convolution through a dropout whose mask nothing reads."""
    model = make_conv()
    model.graph.node.append(helper.make_node('Dropout', ['out'], ['dropped', 'mask'], name='dropout'))
    model.graph.output[0].name = 'dropped'
    return model


def make_conv_gather():
    """The convolution's output at column 1, through the last axis that its rank has."""
    model = make_conv()
    model.graph.initializer.append(numpy_helper.from_array(np.array(1, np.int64), 'index'))
    model.graph.node.append(helper.make_node('Gather', ['out', 'index'], ['column'], name='column', axis=3))
    model.graph.output[0].name = 'column'
    return model


def make_conv_plus_zeros():
    """The convolution model plus zeros of a shape computed from constants."""
    model = make_conv()
    graph = model.graph
    graph.initializer.append(numpy_helper.from_array(np.array([1], np.int64), 'one'))
    graph.node.extend([helper.make_node('Concat', ['one', 'one'], ['shape'], name='shape', axis=0),
                       helper.make_node('ConstantOfShape', ['shape'], ['zeros'], name='zeros'),
                       helper.make_node('Add', ['out', 'zeros'], ['sum'], name='sum')])
    graph.output[0].name = 'sum'
    return model


def make_conv_typed():
    """The convolution model with its weights in the typed fields in place of raw bytes."""
    model = make_conv()
    for init in model.graph.initializer:
        values = numpy_helper.to_array(init)
        init.ClearField('raw_data')
        init.float_data.extend(values.ravel().tolist())
    return model


LAYER_W = weights(3, (2, 2, 3, 3))
LAYER_B = weights(4, (2,))


def make_layers():
    nodes = [
        helper.make_node('Conv', ['a', 'w', 'b'], ['c1'], name='conv', kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
        helper.make_node('Relu', ['c1'], ['r1'], name='relu'),
        helper.make_node('Add', ['r1', 'b_in'], ['s'], name='stage/add'),
        helper.make_node('Concat', ['s', 'a'], ['cat'], axis=1),
        helper.make_node('MaxPool', ['cat'], ['mp'], name='max', kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node('AveragePool', ['cat'], ['ap'], name='mean', kernel_shape=[2, 2],
                         strides=[2, 2]),
    ]
    graph = helper.make_graph(nodes, 'layers', [tensor('a', [1, 2, 8, 8]), tensor('b_in', [1, 2, 8, 8])],
                              [tensor('mp', [1, 4, 4, 4]), tensor('ap', [1, 4, 4, 4])],
                              [numpy_helper.from_array(LAYER_W, 'w'), numpy_helper.from_array(LAYER_B, 'b')])
    return helper.make_model(graph, opset_imports=OPSET)


def layers_reference(a, b):
    c1 = conv(a, LAYER_W, LAYER_B, 1)
    r1 = np.maximum(c1, 0)
    s = r1 + b
    cat = np.concatenate([s, a], axis=1)
    return [('conv', [a], [c1]), ('relu', [c1], [r1]), ('stage/add', [r1, b], [s]),
            ('cat', [s, a], [cat]), ('max', [cat], [pool(cat, 2, np.max)]),
            ('mean', [cat], [pool(cat, 2, np.mean)])]


def make_split():
    nodes = [
        helper.make_node('Split', ['x'], ['y1', 'y2'], name='split', axis=1, split=[1, 3]),
        helper.make_node('Relu', ['y2'], ['r2'], name='relu'),
        helper.make_node('Mul', ['y1', 'r2'], ['prod'], name='mul'),
    ]
    graph = helper.make_graph(nodes, 'split', [tensor('x', [1, 4, 3, 3])],
                              [tensor('y1', [1, 1, 3, 3]), tensor('prod', [1, 3, 3, 3])])
    return helper.make_model(graph, opset_imports=OPSET)


def split_reference(x):
    y1, y2 = x[:, :1], x[:, 1:]
    r2 = np.maximum(y2, 0)
    return [('split', [x], [y1, y2]), ('relu', [y2], [r2]), ('mul', [y1, r2], [y1 * r2])]


STITCH_F = weights(5, (2, 3, 1, 1))
STITCH_B = weights(6, (2, 3, 1, 1))
BIAS = np.zeros(2, np.float32)


def make_bino():
    up = dict(mode='nearest')
    nodes = [
        helper.make_node('Concat', ['input_0', 'input_1', 'mask'], ['cat'], name='cat', axis=1),
        helper.make_node('Conv', ['cat', 'wf', 'bias'], ['cf'], name='conv_f', kernel_shape=[1, 1]),
        helper.make_node('Conv', ['cat', 'wb', 'bias'], ['cb'], name='conv_b', kernel_shape=[1, 1]),
        helper.make_node('AveragePool', ['cf'], ['pf'], name='pool_f', kernel_shape=[4, 4], strides=[4, 4]),
        helper.make_node('AveragePool', ['cb'], ['pb'], name='pool_b', kernel_shape=[4, 4], strides=[4, 4]),
        helper.make_node('Resize', ['inflow_f', 'roi', 'scales'], ['uf'], name='up_f', **up),
        helper.make_node('Resize', ['inflow_b', 'roi', 'scales'], ['ub'], name='up_b', **up),
        helper.make_node('Add', ['pf', 'uf'], ['flow_f'], name='add_f'),
        helper.make_node('Add', ['pb', 'ub'], ['flow_b'], name='add_b'),
    ]
    inputs = [tensor(n, [1, 1, 'H', 'W']) for n in ('input_0', 'input_1', 'mask')]
    inputs += [tensor(n, [1, 2, 'h', 'w']) for n in ('inflow_f', 'inflow_b')]
    init = [numpy_helper.from_array(STITCH_F, 'wf'), numpy_helper.from_array(STITCH_B, 'wb'),
            numpy_helper.from_array(BIAS, 'bias'), numpy_helper.from_array(np.zeros(0, np.float32), 'roi'),
            numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32), 'scales')]
    graph = helper.make_graph(nodes, 'bino', inputs, [tensor('flow_f', [1, 2, 'q', 'p']), tensor('flow_b', [1, 2, 'q', 'p'])], init)
    return helper.make_model(graph, opset_imports=OPSET)


def bino_model(i0, i1, m, f, b):
    cat = np.concatenate([i0, i1, m], axis=1)
    up = lambda x: np.repeat(np.repeat(x, 2, axis=2), 2, axis=3)
    return (pool(conv(cat, STITCH_F, BIAS, 0), 4, np.mean) + up(f),
            pool(conv(cat, STITCH_B, BIAS, 0), 4, np.mean) + up(b))


def bino_estimate(h, w, i0, i1, mask):
    x0 = ((i0.astype(np.float32) - IMAGE_MEAN) * IMAGE_SCALE).reshape(1, 1, h, w)
    x1 = ((i1.astype(np.float32) - IMAGE_MEAN) * IMAGE_SCALE).reshape(1, 1, h, w)
    m = (mask > 0).astype(np.float32).reshape(1, 1, h, w)
    zero = np.zeros((1, 2, h // 8, w // 8), np.float32)
    half = lambda x: pool(x * np.float32(0.5), 2, np.mean)
    f, b = zero, zero
    results = []
    for k in range(3):
        f, b = bino_model(x0, x1, m, np.clip(f, -8, 8), np.clip(b, -8, 8))
        f, b = np.clip(f, -16, 16), np.clip(b, -16, 16)
        results.append((f, b))
        f, b = half(f), half(b)
    # The fourth call brings quarter-size flows, which the estimate replaces by zeros.
    results.append(tuple(np.clip(o, -16, 16) for o in bino_model(x0, x1, m, zero, zero)))
    return results


NORMAL_W = weights(7, (2, 2, 1, 1))


def make_normal():
    nodes = [
        helper.make_node('Concat', ['input_0', 'input_1'], ['cat'], name='cat', axis=1),
        helper.make_node('Conv', ['cat', 'w', 'bias'], ['c'], name='conv', kernel_shape=[1, 1]),
        helper.make_node('AveragePool', ['c'], ['flow_f'], name='pool', kernel_shape=[4, 4], strides=[4, 4]),
    ]
    inputs = [tensor(n, [1, 1, 'H', 'W']) for n in ('input_0', 'input_1')]
    init = [numpy_helper.from_array(NORMAL_W, 'w'), numpy_helper.from_array(BIAS, 'bias')]
    graph = helper.make_graph(nodes, 'normal', inputs, [tensor('flow_f', [1, 2, 'q', 'p'])], init)
    return helper.make_model(graph, opset_imports=OPSET)


def normal_estimate(h, w, i0, i1):
    cat = np.stack([i0, i1]).astype(np.float32).reshape(1, 2, h, w)
    out = pool(conv(cat, NORMAL_W, BIAS, 0), 4, np.mean)
    return np.clip(out, -256, 256) * np.float32(0.03125)


def damaged_conv(damage):
    """The convolution model with one fault of the kind a damaged or hostile file has."""
    model = make_conv()
    graph = model.graph
    weight = graph.initializer[0]
    raw = weight.raw_data or np.asarray(weight.float_data, np.float32).tobytes()

    def set_weight(dims, data_type=TensorProto.FLOAT, raw_data=raw):
        weight.Clear()
        weight.name, weight.data_type = 'w', data_type
        weight.dims.extend(dims)
        weight.raw_data = raw_data

    def set_input_dims(dims):
        shape = graph.input[0].type.tensor_type.shape
        del shape.dim[:]
        for d in dims:
            shape.dim.add().dim_value = d

    if damage == 'weight_longer_than_its_bytes':
        set_weight([2, 3, 300, 3])
    elif damage == 'weight_far_longer_than_its_bytes':
        set_weight([2, 3, 3000000, 3])
    elif damage == 'weight_extents_overflow':
        set_weight([1 << 62, 1 << 62, 2, 2])
    elif damage == 'weight_negative_extent':
        set_weight([2, -3, 3, -3])
    elif damage == 'weight_extent_beyond_bound':
        set_weight([1 << 40, 0])
    elif damage == 'weight_too_many_dimensions':
        set_weight([1] * 17 + [54])
    elif damage == 'weight_unknown_type':
        set_weight([2, 3, 3, 3], data_type=99)
    elif damage == 'weight_string_type':
        set_weight([2, 3, 3, 3], data_type=TensorProto.STRING)
    elif damage == 'weight_typed_short':
        set_weight([2, 3, 3, 3], raw_data=b'')
        weight.float_data.extend([0.5] * 53)
    elif damage == 'weight_raw_and_typed':
        set_weight([2, 3, 3, 3])
        weight.float_data.extend([0.5] * 54)
    elif damage == 'weight_in_wrong_typed_field':
        set_weight([2, 3, 3, 3], raw_data=b'')
        weight.int64_data.extend([1] * 54)
    elif damage == 'weight_without_data':
        set_weight([2, 3, 3, 3], raw_data=b'')
    elif damage == 'weight_in_a_file_beside':
        set_weight([2, 3, 3, 3], raw_data=b'')
        weight.data_location = TensorProto.EXTERNAL
        entry = weight.external_data.add()
        entry.key, entry.value = 'location', '/etc/passwd'
    elif damage == 'constant_node_longer_than_its_bytes':
        del graph.initializer[0]
        value = TensorProto(name='w', data_type=TensorProto.FLOAT, dims=[2, 3, 300, 3], raw_data=raw)
        graph.node.insert(0, helper.make_node('Constant', [], ['w'], name='weights', value=value))
    elif damage == 'input_extent_wraps_negative':
        set_input_dims([1, 3, 2147483648, 8])
    elif damage == 'input_larger_than_a_session':
        set_input_dims([1, 3, 100000, 100000])
    elif damage == 'input_zero_extent':
        set_input_dims([1, 3, 0, 8])
    elif damage == 'input_negative_extent':
        set_input_dims([1, 3, -8, 8])
    elif damage == 'node_without_output':
        del graph.node[0].output[:]
    elif damage == 'conv_without_weights':
        del graph.node[0].input[1:]
    elif damage == 'conv_weights_unnamed':
        graph.node[0].input[1] = ''
    elif damage == 'conv_weights_undefined':
        graph.node[0].input[1] = 'nowhere'
    elif damage in ('conv_group_zero', 'conv_transpose_group_zero', 'conv_dilation_past_int'):
        # The builder divides by the group, and works out a dilated window in int.
        node = graph.node[0]
        if damage == 'conv_transpose_group_zero':
            node.op_type = 'ConvTranspose'
            weight.CopyFrom(numpy_helper.from_array(weights(1, (3, 2, 3, 3)), 'w'))
        if damage == 'conv_dilation_past_int':
            node.attribute.append(helper.make_attribute('dilations', [1 << 31, 1 << 31]))
        else:
            node.attribute.append(helper.make_attribute('group', 0))
    elif damage in ('gather_axis_from_the_end', 'gather_axis_past_the_rank'):
        # The builder writes a slice's bounds at the axis without counting from the end.
        axis = -1 if damage == 'gather_axis_from_the_end' else 4
        graph.initializer.append(numpy_helper.from_array(np.array(1, np.int64), 'index'))
        graph.node.append(helper.make_node('Gather', ['out', 'index'], ['column'], name='column', axis=axis))
        graph.output[0].name = 'column'
    elif damage in ('argmax_of_a_constant', 'concat_of_constants_past_their_rank'):
        # The builder folds these over constants as it reads the model, and fails at that.
        graph.initializer.append(numpy_helper.from_array(np.ones((1, 1, 2, 2), np.float32), 'c'))
        if damage == 'argmax_of_a_constant':
            graph.node.extend([helper.make_node('ArgMax', ['c'], ['i'], name='argmax', axis=0),
                               helper.make_node('Cast', ['i'], ['folded'], name='cast', to=TensorProto.FLOAT)])
        else:
            graph.node.append(helper.make_node('Concat', ['c', 'c'], ['folded'], name='concat', axis=12))
        graph.node.append(helper.make_node('Add', ['out', 'folded'], ['sum'], name='sum'))
        graph.output[0].name = 'sum'
    elif damage in ('pad_with_an_empty_value', 'fill_with_an_empty_value'):
        # The builder takes the first element of the value.
        empty = numpy_helper.from_array(np.ones(0, np.float32), 'empty')
        if damage == 'pad_with_an_empty_value':
            graph.initializer.extend([numpy_helper.from_array(np.zeros(8, np.int64), 'pads'), empty])
            graph.node.append(helper.make_node('Pad', ['out', 'pads', 'empty'], ['padded'], name='pad'))
            graph.output[0].name = 'padded'
        else:
            graph.initializer.append(numpy_helper.from_array(np.array([1, 1], np.int64), 'shape'))
            graph.node.extend([helper.make_node('ConstantOfShape', ['shape'], ['filled'], name='fill', value=empty),
                               helper.make_node('Add', ['out', 'filled'], ['sum'], name='sum')])
            graph.output[0].name = 'sum'
    elif damage in ('comparison_of_constants', 'empty_constant_joined', 'gemm_of_an_empty_matrix'):
        # The builder reads past a tensor or divides by zero on these as it reads the model.
        if damage == 'gemm_of_an_empty_matrix':
            graph.initializer.append(numpy_helper.from_array(np.ones((0, 2), np.float32), 'empty'))
            graph.node.append(helper.make_node('Gemm', ['out', 'empty'], ['folded'], name='gemm'))
        elif damage == 'comparison_of_constants':
            graph.initializer.append(numpy_helper.from_array(np.ones((2, 2), np.float32), 'c'))
            graph.node.extend([helper.make_node('Equal', ['c', 'c'], ['same'], name='equal'),
                               helper.make_node('Cast', ['same'], ['folded'], name='cast', to=TensorProto.FLOAT)])
        else:
            graph.initializer.extend([numpy_helper.from_array(np.ones(2, np.int64), 'two'),
                                      numpy_helper.from_array(np.ones(0, np.int64), 'none')])
            graph.node.extend([helper.make_node('Concat', ['two', 'none'], ['joined'], name='concat', axis=0),
                               helper.make_node('Cast', ['joined'], ['folded'], name='cast', to=TensorProto.FLOAT)])
        graph.node.append(helper.make_node('Add', ['out', 'folded'], ['sum'], name='sum'))
        graph.output[0].name = 'sum'
    elif damage == 'later_output_read':
        # The builder makes only a dropout's first output, and counts the mask's shape without bound.
        graph.node.append(helper.make_node('Dropout', ['out'], ['dropped', 'mask'], name='dropout'))
        graph.output[0].name = 'mask'
    elif damage == 'slice_axis_far_out':
        # Axes this far out make the builder allocate without bound.
        graph.initializer.extend([numpy_helper.from_array(np.array(v, np.int64), n) for n, v in
                                  (('starts', [0]), ('ends', [1 << 62]), ('axes', [1 << 62]))])
        graph.node.append(helper.make_node('Slice', ['out', 'starts', 'ends', 'axes'], ['sliced'], name='slice'))
        graph.output[0].name = 'sliced'
    elif damage in ('constant_of_shape_without_bound', 'expand_constant_without_bound',
                    'constant_of_shape_from_a_concat', 'expand_to_a_product'):
        # The builder makes these constants while it reads the model, before any run, also from
        # shapes that it first computes from constants.
        side = 16385
        if damage == 'constant_of_shape_without_bound':
            graph.initializer.append(numpy_helper.from_array(np.array([side, side], np.int64), 'shape'))
            graph.node.append(helper.make_node('ConstantOfShape', ['shape'], ['big'], name='fill'))
        elif damage == 'constant_of_shape_from_a_concat':
            graph.initializer.append(numpy_helper.from_array(np.array([side], np.int64), 'side'))
            graph.node.append(helper.make_node('Concat', ['side', 'side'], ['shape'], name='shape', axis=0))
            graph.node.append(helper.make_node('ConstantOfShape', ['shape'], ['big'], name='fill'))
        elif damage == 'expand_to_a_product':
            graph.initializer.extend([numpy_helper.from_array(np.ones((1, 1), np.float32), 'one'),
                                      numpy_helper.from_array(np.array([1, side], np.int64), 'side')])
            graph.node.append(helper.make_node('Mul', ['side', 'side'], ['shape'], name='shape'))
            graph.node.append(helper.make_node('Expand', ['one', 'shape'], ['big'], name='fill'))
        else:
            graph.initializer.extend([numpy_helper.from_array(np.ones((1, 1), np.float32), 'one'),
                                      numpy_helper.from_array(np.array([1, side * side], np.int64), 'shape')])
            graph.node.append(helper.make_node('Expand', ['one', 'shape'], ['big'], name='fill'))
        graph.node.append(helper.make_node('Add', ['out', 'big'], ['sum'], name='sum'))
        graph.output[0].name = 'sum'
    else:
        raise SystemExit('unknown damage ' + damage)
    return model


def load(path, shape):
    return np.fromfile(path, np.float32).reshape(shape)


def show(*arrays):
    print(' '.join(repr(float(v)) for a in arrays for v in np.asarray(a, np.float32).ravel()))


def main(args):
    if args[0] == 'make':
        makers = dict(conv=make_conv, conv_typed=make_conv_typed, conv_plus_zeros=make_conv_plus_zeros, conv_gather=make_conv_gather, conv_dropout=make_conv_dropout, layers=make_layers, split=make_split, bino=make_bino, normal=make_normal)
        model = makers[args[1]]()
        if len(args) > 3:
            model.doc_string = 'x' * int(args[3])
        onnx.save(model, args[2])
    elif args[0] == 'damaged':
        with open(args[2], 'wb') as f:
            f.write(damaged_conv(args[1]).SerializeToString())
    elif args[0] == 'conv':
        h, w = int(args[1]), int(args[2])
        w_, b_ = conv_weights()
        show(conv(load(args[3], (1, 3, h, w)), w_, b_, 1))
    elif args[0] == 'layers':
        for name, ins, outs in layers_reference(load(args[1], (1, 2, 8, 8)), load(args[2], (1, 2, 8, 8))):
            print(name)
            show(*ins)
            show(*outs)
    elif args[0] == 'split':
        for name, ins, outs in split_reference(load(args[1], (1, 4, 3, 3))):
            print(name)
            show(*ins)
            show(*outs)
    elif args[0] == 'bino':
        h, w = int(args[1]), int(args[2])
        images = [np.fromfile(p, np.uint8).reshape(h, w) for p in args[3:6]]
        for f, b in bino_estimate(h, w, *images):
            show(f.transpose(0, 2, 3, 1), b.transpose(0, 2, 3, 1))
    elif args[0] == 'normal':
        h, w = int(args[1]), int(args[2])
        images = [np.fromfile(p, np.uint8).reshape(h, w) for p in args[3:5]]
        show(normal_estimate(h, w, *images).transpose(0, 2, 3, 1))


main(sys.argv[1:])
