## The outputs of simu_Qr in the host: shapes and orientation, and the field
## and the word bit for bit as the host-free library writes them (the folder
## in SIMU_QR_REFERENCE, written by reference_simu_Qr), whatever the number
## of threads.

%!function r = reference (chemin)
%!  f = fopen (chemin, "r");
%!  r.entrees = fread (f, 11, "double")';
%!  tailles = fread (f, 3, "int64");
%!  [r.nx, r.ny, r.nombre] = deal (tailles(1), tailles(2), tailles(3));
%!  fseek (f, r.nombre * 56, SEEK_CUR);
%!  r.Q = reshape (fread (f, r.nx * r.ny, "double"), r.ny, r.nx);
%!  r.mot = fread (f, 1, "double");
%!  fclose (f);
%!endfunction

%!function r = references ()
%!  dossier = getenv ("SIMU_QR_REFERENCE");
%!  fichiers = dir (fullfile (dossier, "cas_*.bin"));
%!  assert (numel (fichiers) > 0, "no reference in '%s'", dossier);
%!  r = cellfun (@(n) reference (fullfile (dossier, n)), {fichiers.name});
%!endfunction

%!function [Q, mot] = appel (e)
%!  [Q, mot] = simu_Qr (e(1), e(2), e(3), e(4), e(5), e(6:8), e(9), e(10), e(11));
%!endfunction

%!function b = bits (Q)
%!  b = typecast (Q(:), "uint64");
%!endfunction

%!test
%! etat = getenv ("SIMU_QR_THREADS");
%! unwind_protect
%!   for threads = {"", "1", "3", "tous"}
%!     setenv ("SIMU_QR_THREADS", threads{1});
%!     for r = references ()
%!       [Q, mot] = appel (r.entrees);
%!       assert (size (Q), [r.ny r.nx]);
%!       assert (isreal (Q) && isa (Q, "double") && isreal (mot) && isa (mot, "double"));
%!       assert (size (mot), [1 1]);
%!       assert (isequal (bits (Q), bits (r.Q)) && isequal (bits (mot), bits (r.mot)), ...
%!               "inputs %s, threads '%s'", mat2str (r.entrees), threads{1});
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("SIMU_QR_THREADS", etat);
%! end_unwind_protect

## The table covers every kernel under every law.
%!test
%! e = vertcat (references ().entrees);
%! formes = unique (e(:, 9:10), "rows");
%! assert (all (ismember ([1 0; 1 1; 2 0; 3 0; 4 1], formes, "rows")));
%! assert (all (ismember (1:3, e(:, 5))));

## The same seed twice in one session: the same field, for every law, and
## after a law-1 run that drew an odd number of Gaussian deviates.
%!test
%! r = references ();
%! impairs = r([r.nombre] == fix ([r.nombre] / 2) * 2 + 1);
%! assert (any (arrayfun (@(c) c.entrees(5) == 1, impairs)));
%! for c = [impairs r]
%!   [Q1, m1] = appel (c.entrees);
%!   [Q2, m2] = appel (c.entrees);
%!   assert (isequal (bits (Q1), bits (Q2)) && m1 == m2);
%! endfor

## Worked by hand: the edge cases of the grid sizes, and seed 5489 with one
## draw, whose disc (centre off the diagonal) shows rows along y and columns
## along x.
%!test
%! [Q, mot] = simu_Qr (2, 1, 0.05, 0.01, 1, [-0.1 0.2 0.5], 2, 0, 77);
%! assert (size (Q), [101 201]);
%! [Q, mot] = simu_Qr (0.3, 0.3, 0.5, 0.1, 3, [0.5 0 1], 1, 0, 1);
%! assert (size (Q), [3 3]);
%! [Q, mot] = simu_Qr (1, 1, 0.5, 0.1, 3, [0.5 0 0.001], 4, 0, 123456789);
%! f = 0.5 ^ (0.001 * 0.5);
%! assert (size (Q), [11 11]);
%! assert (all (Q(:) == 1 / f) && mot == 123456789);
%!
%! [Q, mot] = simu_Qr (1, 1, 0.5, 0.1, 3, [0.5 0 0.1], 2, 0, 5489);
%! u = [3499211612 581869302 3890346734] / 2^32;
%! taille = 1 / sqrt (4 - u(3) * 3);
%! x = u(1) * 2 - 0.5;
%! y = u(2) * 2 - 0.5;
%! [i, j] = meshgrid (0:10, 0:10);
%! dedans = (i * 0.1 - x) .^ 2 + (j * 0.1 - y) .^ 2 < taille * taille * 0.25;
%! assert (nnz (dedans) > 3 && ! isequal (dedans, dedans'));
%! assert (isequal (Q, (dedans * 0.5 + ! dedans) / 0.5 ^ (0.1 * 0.5)));
%! assert (mot, 2601187879);

## The help text beside the extension, while the extension is what runs.
%!test
%! texte = help ("simu_Qr");
%! assert (! isempty (strfind (texte, "[Qr, mot] = simu_Qr(x_max, y_max, r_min, dx, type_loi")));
%! assert (! isempty (strfind (texte, "Example:")));
%! [~, ~, extension] = fileparts (which ("simu_Qr"));
%! assert (extension, ".mex");
