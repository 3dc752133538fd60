%SIMU_QR  One realisation of a 2D random multiplicative cascade field.
%
%   [Qr, mot] = simu_Qr(x_max, y_max, r_min, dx, type_loi, parametres_loi, ...
%                       motif, angle, graine)
%
%   Random pulses are drawn over the domain [0, x_max] x [0, y_max] widened
%   by a margin; each carries a random multiplier W, and every grid node is
%   the product of the W of the pulses covering it (for motif 3 and 4, the
%   exponential of a weighted sum of their logarithms), divided by
%   r_min^puissance. A given seed gives the same field, bit for bit.
%
%   Inputs (all nine are required; real numeric or logical, not sparse):
%     x_max, y_max    extents of the domain, scalars > 0
%     r_min           smallest pulse size, scalar, 0 < r_min < 1
%     dx              grid step along x and y, scalar > 0
%     type_loi        law of W, truncated to an integer:
%                       1  log-normal,         parametres_loi = [mu sigma2 densite]
%                       2  power of a uniform, parametres_loi = [Temp 0 densite]
%                       3  constant,           parametres_loi = [W0 0 densite]
%     parametres_loi  row or column of three: p1, p2 and densite, the pulse
%                     density (> 0); sigma2 >= 0, Temp > 0, 0 <= W0 < 1
%     motif           pulse shape, truncated to an integer: 1 square, 2 disc,
%                     3 disc with a cos^2 weight, 4 disc with an exponential
%                     bump weight
%     angle           for motif 1: 0 sides along the axes, 1 each square
%                     turned by a random angle (truncated to an integer)
%     graine          seed, its first element truncated toward zero; 0 (or
%                     anything between -1 and 1) seeds from the clock
%
%   Outputs (both are required):
%     Qr   field, ny x nx real double, ny = fix(y_max/dx) + 1 rows along y and
%          nx = fix(x_max/dx) + 1 columns along x: Qr(j+1, i+1) is the node
%          at the point (i*dx, j*dx)
%     mot  1 x 1, one word of the random generator's state at the end
%
%   A law whose parameters make convergence doubtful draws the warning
%   simu_Qr:convergence, and the call goes on; every error carries an
%   identifier simu_Qr:... (err.identifier). Ctrl-C stops a long call.
%   The environment variable SIMU_QR_THREADS sets the number of threads
%   (1: one thread; unset or 0: every core the job was given, the CPUs of
%   its affinity mask and cgroup quota); the field does not depend on it.
%
%   Example:
%     [Qr, mot] = simu_Qr(2, 1, 0.05, 0.01, 1, [-0.05 0.1 1], 2, 0, 12345);
%     size(Qr)                       % 101 x 201
%     imagesc([0 2], [0 1], log(Qr)); axis xy image; colorbar
%
%   This file holds the help text only: the function itself is the compiled
%   extension beside it (simu_Qr.mex in Octave, simu_Qr.mexa64, .mexmaci64,
%   .mexmaca64 or .mexw64 in MATLAB), which takes precedence.
error('simu_Qr:compilation', 'simu_Qr n''est pas compile pour cette plate-forme !');
