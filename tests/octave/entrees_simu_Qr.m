## The checks of simu_Qr in the host: their order, their exact texts after
## Octave's "simu_Qr: ", their identifiers, the warning, the integer codes
## and the input classes.

%!function [texte, id] = refus (entrees, n_sorties)
%!  texte = "";
%!  id = "";
%!  sorties = cell (1, n_sorties);
%!  try
%!    if (n_sorties == 0)
%!      simu_Qr (entrees{:});
%!    else
%!      [sorties{:}] = simu_Qr (entrees{:});
%!    endif
%!  catch err
%!    prefixe = "simu_Qr: ";
%!    assert (strncmp (err.message, prefixe, numel (prefixe)), err.message);
%!    texte = err.message(numel (prefixe) + 1:end);
%!    id = err.identifier;
%!  end_try_catch
%!endfunction

%!function e = avec (varargin)
%!  e = {1, 1, 0.1, 0.01, 2, [0.5 0 1], 2, 0, 7};
%!  for k = 1:2:numel (varargin)
%!    e{varargin{k}} = varargin{k + 1};
%!  endfor
%!endfunction

%!function [Q, mot] = champ (varargin)
%!  e = avec (varargin{:});
%!  [Q, mot] = simu_Qr (e{:});
%!endfunction

## Each row's two calls give the same field and word, bit for bit.
%!function memes_champs (cas)
%!  for k = 1:rows (cas)
%!    [Q1, m1] = champ (cas{k, 1}{:});
%!    [Q2, m2] = champ (cas{k, 2}{:});
%!    assert (isequal (typecast (Q1(:), "uint64"), typecast (Q2(:), "uint64")) && m1 == m2,
%!            "row %d", k);
%!  endfor
%!endfunction

%!test
%! valides = avec ();
%! cas = {
%!   valides(1:8), 2, "Il faut neuf arguments en entree !", "simu_Qr:nombre_entrees"
%!   [valides {1}], 2, "Il faut neuf arguments en entree !", "simu_Qr:nombre_entrees"
%!   valides(1:8), 1, "Il faut neuf arguments en entree !", "simu_Qr:nombre_entrees"
%!   valides, 1, "Il faut deux arguments en sortie !", "simu_Qr:nombre_sorties"
%!   valides, 0, "Il faut deux arguments en sortie !", "simu_Qr:nombre_sorties"
%!   valides, 3, "Il faut deux arguments en sortie !", "simu_Qr:nombre_sorties"
%! };
%! for k = 1:rows (cas)
%!   [texte, id] = refus (cas{k, 1}, cas{k, 2});
%!   assert ({texte, id}, cas(k, 3:4), sprintf ("row %d", k));
%! endfor

%!test
%! x = "x_max doit etre un scalaire strictement positif !";
%! r = "r_min doit etre un scalaire strictement positif !";
%! r1 = "r_min doit etre strictement inferieur a 1 !";
%! l = "Loi inconnue !";
%! p = "Mauvais nombre de parametres de loi !";
%! m = "type de motif inconnu !";
%! a = "angle doit etre egal a 0 ou 1 !";
%! cas = {
%!   1, [1 2], x, "simu_Qr:x_max"
%!   1, 0, x, "simu_Qr:x_max"
%!   1, -1, x, "simu_Qr:x_max"
%!   1, NaN, x, "simu_Qr:x_max"
%!   1, [], x, "simu_Qr:x_max"
%!   2, -0, "y_max doit etre un scalaire strictement positif !", "simu_Qr:y_max"
%!   2, [1; 1], "y_max doit etre un scalaire strictement positif !", "simu_Qr:y_max"
%!   3, 0, r, "simu_Qr:r_min"
%!   3, 1, r1, "simu_Qr:r_min"
%!   3, Inf, r1, "simu_Qr:r_min"
%!   4, NaN, "dx doit etre un scalaire strictement positif !", "simu_Qr:dx"
%!   5, [1; 2], "type_loi doit etre un scalaire !", "simu_Qr:type_loi"
%!   5, 0.5, l, "simu_Qr:type_loi"
%!   5, 4, l, "simu_Qr:type_loi"
%!   5, -1, l, "simu_Qr:type_loi"
%!   5, 2^32 + 1, l, "simu_Qr:type_loi"
%!   5, NaN, l, "simu_Qr:type_loi"
%!   6, [0.5 0], p, "simu_Qr:parametres_loi"
%!   6, [0.5 0 1 1], p, "simu_Qr:parametres_loi"
%!   6, ones(3), p, "simu_Qr:parametres_loi"
%!   6, [], p, "simu_Qr:parametres_loi"
%!   6, [0.5 0 0], "La parametre de densite de la loi doit etre strictement positif !", "simu_Qr:densite"
%!   6, [0 0 1], "Le parametre Temp doit etre strictement positif !", "simu_Qr:Temp"
%!   7, [1 1], "motif doit etre un scalaire !", "simu_Qr:motif"
%!   7, 5, m, "simu_Qr:motif"
%!   7, 0.9, m, "simu_Qr:motif"
%!   8, [0 0], "angle doit etre un scalaire !", "simu_Qr:angle"
%!   8, 2, a, "simu_Qr:angle"
%!   8, -1, a, "simu_Qr:angle"
%!   8, NaN, a, "simu_Qr:angle"
%!   9, [], "graine doit contenir au moins un element !", "simu_Qr:graine"
%! };
%! for k = 1:rows (cas)
%!   [texte, id] = refus (avec (cas{k, 1}, cas{k, 2}), 2);
%!   assert ({texte, id}, cas(k, 3:4), sprintf ("row %d", k));
%! endfor

## Each law's own parameter, after its code.
%!test
%! cas = {
%!   1, [0 -1 1], "Le parametre sigma2 doit etre positif !", "simu_Qr:sigma2"
%!   2, [-1 0 1], "Le parametre Temp doit etre strictement positif !", "simu_Qr:Temp"
%!   3, [1 0 1], "Le parametre W0 doit etre positif et strictement inferieur a 1 !", "simu_Qr:W0"
%! };
%! for k = 1:rows (cas)
%!   [texte, id] = refus (avec (5, cas{k, 1}, 6, cas{k, 2}), 2);
%!   assert ({texte, id}, cas(k, 3:4));
%! endfor

%!test
%! [texte, id] = refus (avec (1, -1, 7, 9), 2);
%! assert ({texte, id}, {"x_max doit etre un scalaire strictement positif !", "simu_Qr:x_max"});
%! [texte, id] = refus (avec (3, 0, 5, 7), 2);
%! assert (texte, "r_min doit etre un scalaire strictement positif !");

## The warning comes at its place, through the host's warning call, and
## can be silenced or turned into an error by its identifier.
%!test
%! etat = warning ();
%! unwind_protect
%!   lastwarn ("");
%!   warning ("on", "simu_Qr:convergence");
%!   [texte, id] = refus (avec (5, 3, 6, [0.5 0 4.1], 7, 5), 2);
%!   assert ({texte, id}, {"type de motif inconnu !", "simu_Qr:motif"});
%!   [message, id] = lastwarn ();
%!   assert (id, "simu_Qr:convergence");
%!   assert (message, "simu_Qr: La convergence n'est pas guarantie !");
%!   lastwarn ("");
%!   warning ("off", "simu_Qr:convergence");
%!   [Q, mot] = champ (5, 3, 6, [0.5 0 4.1]);
%!   assert (lastwarn (), "");
%!   warning ("error", "simu_Qr:convergence");
%!   [texte, id] = refus (avec (5, 3, 6, [0.5 0 4.1]), 2);
%!   assert ({texte, id}, {"La convergence n'est pas guarantie !", "simu_Qr:convergence"});
%! unwind_protect_cleanup
%!   warning (etat);
%! end_unwind_protect

## Integer codes are truncated; the law parameters may be a column.
%!test
%! cas = {
%!   {5, 2.7}, {5, 2}
%!   {7, 4.5}, {7, 4}
%!   {8, -0.5}, {8, 0}
%!   {8, 1.99, 7, 1}, {8, 1, 7, 1}
%!   {9, 12.9}, {9, 12}
%!   {9, [3 4 5]}, {9, 3}
%!   {6, [0.5; 0; 1]}, {6, [0.5 0 1]}
%!   {9, 2^32 + 77}, {9, 77}
%! };
%! memes_champs (cas);
%! assert (! isequal (champ (9, 12), champ (9, 13)));

## 0 and 0.7 seed from the clock: with no draw the word is the seed itself.
## The C library's time() reads a coarse clock that may lag Octave's by a
## few milliseconds, so at a second's turn it may still give the second before.
%!test
%! for graine = {0, 0.7, -0.3, int8(0)}
%!   avant = time ();
%!   [Q, mot] = champ (3, 0.5, 4, 0.1, 5, 3, 6, [0.5 0 0.001], 9, graine{1});
%!   apres = time ();
%!   assert (mot >= mod (floor (avant) - 1, 2^32) && mot <= mod (floor (apres), 2^32));
%! endfor

## Other real classes are converted exactly; the seed is read by its class.
%!test
%! cas = {
%!   {1, single(0.75), 2, int8(1), 5, uint8(2), 6, single([0.5 0 1]), 7, int32(2), 8, false}, ...
%!     {1, 0.75, 5, 2, 7, 2, 8, 0}
%!   {8, true, 7, uint16(1)}, {8, 1, 7, 1}
%!   {9, uint64(2^53) + 1}, {9, 1}
%!   {9, uint64(2^32 + 77)}, {9, 77}
%!   {9, int64(-3)}, {9, 2^32 - 3}
%!   {9, single(12.9)}, {9, 12}
%! };
%! memes_champs (cas);

## Complex, sparse and non-numeric inputs are refused at their place.
%!test
%! cas = {
%!   1, 1 + 2i, "x_max"
%!   4, sparse(0.5), "dx"
%!   5, "2", "type_loi"
%!   6, {0.5, 0, 1}, "parametres de loi"
%!   7, struct("m", 2), "motif"
%!   8, @sin, "angle"
%!   9, "graine", "graine"
%!   9, complex(7, 0), "graine"
%! };
%! for k = 1:rows (cas)
%!   [texte, id] = refus (avec (cas{k, 1}, cas{k, 2}), 2);
%!   assert ({texte, id}, {[cas{k, 3} " doit etre un tableau reel et plein, numerique ou logique !"], ...
%!                         "simu_Qr:classe"}, sprintf ("row %d", k));
%!   [texte, id] = refus (avec (cas{k, 1}, cas{k, 2}, 1, 0), 2);
%!   assert (id, "simu_Qr:x_max");
%! endfor
