program t
  implicit none
  real(8) :: v(16) = [1.5d0, -1.5d0, 0.000123456d0, 1d0, 0d0, 123456.789d0, -0.0004d0, 0.5d0, &
       9.99999999d0, 0.99999995d0, 1d-5, 1d10, 0.95d0, 2.5d-7, 1.0d-150, 6.02d23]
  integer :: i
  do i = 1, 16
    write(*,'(A,E15.8,A)') '[', v(i), ']'
    write(*,'(A,1P,E11.3,A)') '[', v(i), ']'
    write(*,'(A,F16.8,A)') '[', v(i), ']'
    write(*,'(A,E14.6,A)') '[', v(i), ']'
    write(*,'(A,1P,E16.6,A)') '[', v(i), ']'
    write(*,'(A,F10.4,A)') '[', v(i), ']'
    write(*,'(A,1P,E10.1,A)') '[', v(i), ']'
    write(*,'(A,1P,E15.5,A)') '[', v(i), ']'
  end do
end program
